/* Eases x smoothly from 0 to 1, clamped outside that range. */
#define RAMP(x) smoothstep(0, 1, x)
