// The code buffer and its emitters.
#ifndef KELVAC_GENER_H
#define KELVAC_GENER_H

int get_dot();

#endif
