// 8 x 8 block DCT of a plane (coefficient magnitudes) and the DC value of every 8 x 8 block
// (small DC pictures), for frames and for the two fields of interlaced pictures.
#pragma once

#include <cstdint>

#include "checks/PlaneView.h"

// The orthonormal 8-point DCT-II basis and, for the DC values, the products of every pixel
// value with the DC basis; built once and shared by every engine copy (read-only).
struct DctTables {
    double basis[8][8];      // basis[u][x]
    double product[8][256];  // product[k][v] = v x basis[0][k]
    DctTables();
};

// Full 2-D DCT of one block in place; with dcOnly only (0, 0) is computed. The DC result is
// divided by 8.
void Dct8x8(const DctTables& t, int16_t block[64], bool dcOnly);

// DC of one block from its eight row pointers (8 bytes each), 0..255.
uint8_t BlockDc(const DctTables& t, const uint8_t* const rows[8]);

// Writes |coefficient| (low 8 bits) of every 8 x 8 block into `out` (same geometry as the
// plane, `outPitch` bytes per row). Blocks that reach past the plane's edge read the edge
// samples again; only coefficients inside the plane are written. Threads that share the work
// take the block rows `share`, `share` + `shares`, ...
void PerformDct(const DctTables& t, const PlaneView& plane, uint8_t* out, int outPitch,
                int share = 0, int shares = 1);

// The same through Dct8x8 block by block: the plain version the fast one must equal.
void PerformDctPlain(const DctTables& t, const PlaneView& plane, uint8_t* out, int outPitch);

// DC picture of one plane for the frame (field 0) or a field (1 first, 2 second): one byte per
// whole 8 x 8 block, `outPitch` bytes per DC row. Field pictures hold each band's DC twice.
void PerformDcOnly(const DctTables& t, const PlaneView& plane, int field, uint8_t* out,
                   int outPitch);
