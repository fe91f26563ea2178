/* A fault in the shader body: k + 3 is 4 by default, one past the end of a. */
surface body(float k = 1)
{
    float a[4] = {0, 1, 2, 3};
    float x = 0;
    if (k > 0) {
	x = 1 + a[k + 3];
    }
    Ci = x;
}
