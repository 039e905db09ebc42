// The BWT method, entered through one call in each direction.
#pragma once

// Codes Block[0..N) onto OutStream (in bit mode, not byte-aligned).
void BWTEncode();
// Decodes N bytes into Block from InStream. Untrusted input.
void BWTDecode();
