// Reading and checking object files: the verifier that the tests, the fuzzer and the kvocheck
// command share.
#ifndef KELVAC_KVO_H
#define KELVAC_KVO_H

#endif
