// The PPM method, entered through one call in each direction.
//
// A block is coded byte by byte with an order-N context model driving the
// arithmetic coder. The data starts with the order in 4 bits; it holds no
// length and no end symbol (the container carries N). Every block starts
// from an empty model, so blocks decode independently.
#pragma once

// Codes Block[0..N) onto OutStream (in bit mode, not byte-aligned) with the
// model order Order, which it first clamps to 0..15 and stores back. With
// Verbose >= 2 it prints "<bytes> bytes allocated" for the model.
void PPMEncode();
// Decodes N bytes into Block from InStream and sets Order from the data.
// Untrusted input: damaged data yields wrong bytes for the container's
// checksum to reject; the decoder never leaves its tables. Prints the same
// "bytes allocated" line as the encoder.
void PPMDecode();
