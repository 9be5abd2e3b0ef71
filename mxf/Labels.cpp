/*
 * Classifies 16-byte MXF keys and labels by comparing selected bytes, and turns labels into the
 * names used in reports. The key tests steer the walk over a file's KLV items, while kindOf sorts
 * tracks by data definition and essenceMapping names their essence from container label, coding
 * label, track kind and picture size. The functions keep no state and answer an unmatched label
 * with a plain result (false, Kind::Other, an empty string or "unknown"), so callers choose the
 * fallback.
 */
#include "Labels.h"

namespace mxf {

bool isFill(const UL& key) {
    static const UL fill = UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 1, 3, 1, 2, 0x10, 1, 0, 0, 0});
    return key.matches(fill);
}

// The 13 leading bytes are shared with the primer pack (byte 13 is 5) and the RIP (0x11), so the
// range 2 to 4 is what tells partition packs apart. Byte 14, the status, is left open.
bool isPartitionPack(const UL& key) {
    return key.matches(labels::PartitionPack, 13) && key.b[13] >= 2 && key.b[13] <= 4 &&
           key.b[15] == 0;
}

bool isStructural(const UL& key) {
    return key.b[0] == 6 && key.b[4] == 2 && key.b[8] == 0x0d && key.b[9] == 1 && key.b[10] == 2 &&
           key.b[11] == 1 && key.b[12] == 1 && !key.matches(labels::PrimerPack);
}

bool isEssenceElement(const UL& key) {
    return key.b[0] == 6 && key.b[1] == 0x0e && key.b[2] == 0x2b && key.b[3] == 0x34 &&
           key.b[8] == 0x0d && key.b[9] == 1 && key.b[10] == 3 && key.b[11] == 1;
}

bool isDescriptiveMetadata(const UL& dd) { return dd.matches(labels::DmDataDefinition, 13); }

Kind kindOf(const UL& dd) {
    // 06.0e.2b.34.04.01.01.xx.01.03.02.KK.SS: 01.01 timecode, 02.01 picture, 02.02 sound, 03 data
    if (dd.b[8] != 1 || dd.b[9] != 3 || dd.b[10] != 2) return Kind::Other;
    // Must come before the timecode test: the descriptive metadata label also has 1 in byte 11 and
    // differs by 0x10 in byte 12, so it would come out as Timecode.
    if (isDescriptiveMetadata(dd)) return Kind::Other;
    if (dd.b[11] == 1) return Kind::Timecode;
    if (dd.b[11] == 2 && dd.b[12] == 1) return Kind::Picture;
    if (dd.b[11] == 2 && dd.b[12] == 2) return Kind::Sound;
    if (dd.b[11] == 2 && dd.b[12] == 3) return Kind::Data;
    if (dd.b[11] == 3) return Kind::Data;
    return Kind::Other;
}

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Picture:
            return "Picture";
        case Kind::Sound:
            return "Sound";
        case Kind::Timecode:
            return "Timecode";
        case Kind::Data:
            return "Data";
        default:
            return "Unknown";
    }
}

bool isOpLabel(const UL& op) {
    return op.b[0] == 6 && op.b[4] == 4 && op.b[8] == 0x0d && op.b[9] == 1 && op.b[10] == 2 &&
           op.b[11] == 1;
}

// Byte 12 gives the digit and byte 13 the letter, both limited to 1 to 3: 1 and 2 give "OP1B".
// OPAtom is tested first because its 0x10 lies outside that range.
std::string opName(const UL& op) {
    if (!isOpLabel(op)) return "";
    if (op.b[12] == 0x10) return "OPAtom";
    if (op.b[12] < 1 || op.b[12] > 3 || op.b[13] < 1 || op.b[13] > 3) return "";
    return "OP" + std::to_string(op.b[12]) + static_cast<char>('A' + op.b[13] - 1);
}

EssenceMapping essenceMapping(const UL& ec, const UL* coding, Kind kind, std::uint32_t width,
                              int layout) {
    EssenceMapping m{"unknown", false};
    if (!(ec.b[8] == 0x0d && ec.b[9] == 1 && ec.b[10] == 3 && ec.b[11] == 1 && ec.b[12] == 2))
        return m;
    const std::uint8_t mapping = ec.b[13], b14 = ec.b[14], b15 = ec.b[15];
    const bool interlaced = layout == 1 || layout == 3;  // separate or mixed fields
    const std::string scan = interlaced ? "i" : "p";
    switch (mapping) {
        case 0x01: {  // D-10 (ST 386): one container for picture and AES3 sound
            // Byte 15 picks the rate in pairs: 1 and 2 give 50, 3 and 4 give 40, 5 and 6 give 30.
            // The range test below keeps 0 and values over 6 out of the lookup.
            static const char* rates[] = {"",       "D10_50", "D10_50", "D10_40",
                                          "D10_40", "D10_30", "D10_30"};
            m.frameWrapped = true;
            if (kind == Kind::Sound)
                m.type = "D10_AES3_PCM";
            else
                m.type = (b15 >= 1 && b15 <= 6) ? rates[b15] : "D10";
            break;
        }
        case 0x06:  // wave and AES3 (ST 382)
            m.frameWrapped = b14 == 1 || b14 == 3;
            m.type = (b14 == 1 || b14 == 2)   ? "WAVE_PCM"
                     : (b14 == 3 || b14 == 4) ? "AES3_PCM"
                                              : "unknown";
            break;
        case 0x04:  // MPEG elementary streams (ST 381-1)
            // Wrapping is read from byte 15 for MPEG and AVC, but from byte 14 for the wave, VC-3
            // and JPEG 2000 mappings.
            m.frameWrapped = b15 == 1;
            m.type = "MPEG2";
            if (coding && coding->b[8] == 4 && coding->b[12] == 1 && coding->b[13] == 4) {
                const std::uint8_t p = coding->b[14], l = coding->b[15];
                const bool longGop = l >= 2 && l <= 3;
                if (p == 3)
                    m.type = longGop ? "MPEG2LG_422P_HL_1080" + scan : "MPEG2_422P_HL";
                else if (p == 1)
                    m.type = "MPEG2LG_MP_ML";
                else if (p == 2)
                    m.type = "MPEG2LG_MP_HL_1080" + scan;
                else if (p == 4)
                    m.type = "MPEG2LG_MP_H14";
            }
            break;
        case 0x10:  // AVC byte stream (ST 381-3)
            m.frameWrapped = b15 == 1;
            m.type = "AVC";
            if (coding && coding->b[12] == 1 && coding->b[13] == 0x32) {
                // Width 1440 with separate fields gives "AVCI_50_1080i"; width 1280 gives
                // "AVCI_100_720p" whatever the layout.
                const int cls = width == 1440 ? 50 : 100;
                const std::string size = width == 1280 ? "720p" : "1080" + scan;
                m.type = "AVCI_" + std::to_string(cls) + "_" + size;
            }
            break;
        case 0x11:  // VC-3 (ST 2019-4)
            m.frameWrapped = b14 == 1;
            m.type = "VC3";
            if (coding && coding->b[12] == 0x71) m.type = "VC3_" + std::to_string(width) + scan;
            break;
        case 0x0c:  // JPEG 2000
            m.frameWrapped = b14 == 1;
            m.type = "JPEG2000";
            break;
        default:
            break;
    }
    return m;
}

}  // namespace mxf
