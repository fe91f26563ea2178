/* A loop that never ends: the step limit stops it inside the loop. */
surface endless()
{
    float x = 0;
    while (x < 1) {
        Ci += 1;
    }
}
