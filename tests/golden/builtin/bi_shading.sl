surface s() {
    Ci = ambient();
    Ci = diffuse(N);
    Ci = phong(N, I, 10);
    Ci = specular(N, I, 0.1);
    Ci = specularbrdf(I, N, P, 0.1);
    Ci = trace(P, I);
}
