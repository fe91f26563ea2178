// A loop that never ends reaches the step limit given on the command line.
// run: --steps 1000
// status: 1
// expect-err: the step limit of 1000 instructions is reached
surface forever()
{
    float x = 0;
    while (x >= 0)
        x += 1;
}
