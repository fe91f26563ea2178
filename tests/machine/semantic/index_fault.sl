// An index outside the array ends the run with a fault that names the access and its position;
// nothing after the fault runs and no values are printed.
// status: 1
// expect-err: run-time fault at position
// expect-err: (push): index 4 is outside the array of 4 elements
surface index_fault()
{
    float fa[4] = {1, 2, 3, 4};
    float i = 4;
    float x = fa[i];
}
