// Check selection rebuilt from what Init stored in a slot.
#pragma once

#include "vontrix/records.h"

namespace vontrix::project {

// Words 0..47 the stored video check words, 48..57 the stored values, 58..105 the stored audio
// check words, 106 the audio integration time.
void storedSelection(VontrixProjectSlot& s, VontrixCheckSelection& selection);

}  // namespace vontrix::project
