// Device lists of the machine: the DekTec cards and ports a card scan finds, the OpenCL
// platforms a GPU scan finds. A scan runs the worker program once in a project slot it holds
// for the scan, waits for it (300 s, or VONTRIX_SCAN_WAIT_MS; a worker still running then is
// ended) and frees the slot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"

// DekTec cards and ports found by a card scan (2,896 bytes). Only the first 20 cards and
// ports 1 to 15 of each are listed; the counts cover what is listed.
typedef struct VontrixDekTecCard {
    char name[40];  // the card's short text, zero-terminated
    int64_t serial;
    int32_t pci_slot;  // PCI cards (category 0) only, else 0
    int32_t type_number;
    int32_t num_ports;
    int32_t num_inputs;      // usable input ports of this card
    int32_t num_outputs;     // usable output ports of this card
    int32_t port_flags[16];  // by port number (0 unused): VONTRIX_PORT_* bits
    int32_t firmware_version;
    int32_t hardware_revision;
    int32_t reserved;
} VontrixDekTecCard;
VONTRIX_STATIC_ASSERT(sizeof(VontrixDekTecCard) == 144);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDekTecCard, serial) == 40);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDekTecCard, port_flags) == 68);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDekTecCard, firmware_version) == 132);

enum {
    VONTRIX_PORT_ASI = 0x01,
    VONTRIX_PORT_SDI = 0x02,
    VONTRIX_PORT_HD_SDI = 0x04,
    VONTRIX_PORT_INPUT = 0x10,
    VONTRIX_PORT_OUTPUT = 0x20,
};
VONTRIX_CONSTANT(int32_t, VONTRIX_DEKTEC_MAX_CARDS, 20);
VONTRIX_CONSTANT(int32_t, VONTRIX_DEKTEC_MAX_PORT, 15);

typedef struct VontrixDekTecDeviceList {
    int32_t num_cards;
    int32_t num_inputs;   // over all listed cards
    int32_t num_outputs;  // over all listed cards
    int32_t reserved;
    VontrixDekTecCard cards[VONTRIX_DEKTEC_MAX_CARDS];
} VontrixDekTecDeviceList;
VONTRIX_STATIC_ASSERT(sizeof(VontrixDekTecDeviceList) == VONTRIX_DEKTEC_DEVICE_LIST_SIZE);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDekTecDeviceList, cards) == 16);

VONTRIX_EXTERN_C_BEGIN

// Runs a card-scan worker and copies the list it stored to `list` (all zero when it stored
// none). Results VONTRIX_RESULT_OK; VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED when no slot is
// free; VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY or VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS
// when the worker cannot be started.
VONTRIX_EXPORT int32_t Vontrix_ScanForDekTecDevices(VontrixDekTecDeviceList* list);

// The worker's side of the card scan: stores the 2,896-byte list in the key's slot. Results
// VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND.
VONTRIX_EXPORT int32_t Vontrix_SetDekTecDevices(const char* key,
                                                const VontrixDekTecDeviceList* list);

// The worker's side of a card port's format probe: marks that the port carries a transport
// stream whose format is known, so that the probe waiting for it ends. Results VONTRIX_RESULT_OK,
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND.
VONTRIX_EXPORT int32_t Vontrix_SetDekTecAsiFormatFound(const char* key);

// Runs a GPU-scan worker and copies the list it stored to `list` (all zero when it stored
// none). Results VONTRIX_RESULT_OK; VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED when no slot is
// free; VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY or VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS
// when the worker cannot be started.
VONTRIX_EXPORT int32_t Vontrix_ScanForGpuDevices(VontrixGpuDeviceList* list);

// The worker's side of the scan: stores the 516-byte list in the key's slot. Results
// VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND.
VONTRIX_EXPORT int32_t Vontrix_SetGpuDeviceList(const char* key, const VontrixGpuDeviceList* list);

VONTRIX_EXTERN_C_END
