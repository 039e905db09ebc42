// The PPM method, entered through one call in each direction.
#pragma once

// False while the method is not part of this build.
bool PPMBuilt();

// Codes Block[0..N) onto OutStream (in bit mode, not byte-aligned).
void PPMEncode();
// Decodes N bytes into Block from InStream. Untrusted input.
void PPMDecode();
