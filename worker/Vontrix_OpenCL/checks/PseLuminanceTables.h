// Light levels (cd/m2) of 8-bit code values as the flash check sees them: the picture-method
// table, and the three transfer tables of the HDR form: A for BT.1886 (gamma 2.4, 200 cd/m2),
// B for ST 2084 (PQ, up to 10,000 cd/m2), C for HLG (1,000 cd/m2 display, system gamma 1.2).
// The transfer tables are constant between their start codes 0, 16, 20, 25, ..., 235.
#pragma once

#include <array>

using PseLuminanceTable = std::array<double, 256>;

// Display light (cd/m2) of a normalised signal 0..1.
double Bt1886Light(double signal);  // gamma 2.4, 200 cd/m2
double PqLight(double signal);      // ST 2084
double HlgLight(double signal);     // 1,000 cd/m2 display, system gamma 1.2

const PseLuminanceTable& PsePictureTable();
const PseLuminanceTable& PseTransferTableA();
const PseLuminanceTable& PseTransferTableB();
const PseLuminanceTable& PseTransferTableC();

// Transfer kinds of a slot.
enum : int { PSE_TRANSFER_SDR = 0, PSE_TRANSFER_HLG = 1, PSE_TRANSFER_PQ = 2 };

// The HDR form's table of a transfer kind: PQ takes B, everything else C.
const PseLuminanceTable& PseHdrTable(int transferKind);
