// Choice between the plain per-pixel loops and their wider-vector versions, made at run time
// from the processor's features, so that one binary runs everywhere.
#pragma once

// True when the AVX2 versions run: the processor has AVX2 and the plain loops are not forced.
bool VqaWideLoops();

// Forces the plain loops (true) or gives the choice back to the processor (false); for
// comparing both versions on one machine.
void VqaForcePlainLoops(bool plain);
