// The card scan of a scan run: which DekTec ports of the machine are free and what they carry.
#pragma once

#include "vontrix/devices.h"

// Fills the list (zeroed first) with the cards in scan order, at most 20 of them, and the
// flags of their ports 1 to 15 that could be attached now. Always 0.
int ScanDekTecDevices(VontrixDekTecDeviceList& list);
