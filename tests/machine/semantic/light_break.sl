// A break inside a light loop leaves the enclosing for loop and the light loop at once. The cone
// around N = (0,0,-1) widens by 0.2 a pass; of the default rig's distant lights, fill (L along
// (1,0,-1)/sqrt 2, 0.785 from N) is the first inside it at 0.8, in the fifth pass (k = 4), while
// key (0.955 from N) and rim (2.356) stay outside: the earlier passes visit nothing. The break
// leaves before the increment, so k stays 4. A light loop after the for loop still visits all
// three distant lights with the left loop's position, axis and angle below on the stack.
// expect: k = 4
// expect: passes = 5
// expect: hit = 4
// expect: c = (0.3, 0.3, 0.3)
// expect: after = 3
// expect: total = 7.3
surface light_break()
{
    float k, passes = 0, hit = -1;
    color c = 0;
    for (k = 0; k < 5; k += 1) {
        passes += 1;
        illuminance (P, N, 0.2 * k) {
            hit = k;
            c = Cl;
            break;
        }
    }
    float after = 0;
    illuminance (P)
        after += 1;
    float total = after + hit + comp(c, 0);
}
