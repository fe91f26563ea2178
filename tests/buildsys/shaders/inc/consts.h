/* Lighting weights as macros; lit multiplies ambient light by KA. */
#define KA 1
#define KD 0.8
