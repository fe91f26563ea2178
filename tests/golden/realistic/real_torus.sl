/* A torus lying in the xz plane, as a signed distance: negative inside the tube, zero on
   its surface, positive outside. R is the radius of the ring, r the radius of the tube.
   The helper measures the distance from a point to the ring's circle in the plane. */
float ring_distance(point p; float R)
{
    float d = sqrt(sqr(xcomp(p)) + sqr(zcomp(p)));
    return d - R;
}

iso_function torus(float R = 1; float r = 0.25)
{
    float q = ring_distance(P, R);
    return sqrt(q * q + sqr(ycomp(P))) - r;
}
