// Public interface of the analysis API library: the records every process shares and the
// functions the library exports with C linkage. Each family of functions has its own header.
#pragma once

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/result_codes.h"
#include "vontrix/strings.h"
#include "vontrix/table.h"
#include "vontrix/results.h"
#include "vontrix/thresholds.h"
#include "vontrix/settings.h"
#include "vontrix/project.h"
#include "vontrix/player.h"
#include "vontrix/hdr.h"
#include "vontrix/input_ring.h"
#include "vontrix/picture_queue.h"
#include "vontrix/decode_frame.h"
#include "vontrix/devices.h"
#include "vontrix/sdi_settings.h"
