// A project slot for reader tests: taken in the process-shared table through the table code
// itself, filled with an output folder, result names and keys, and freed at the end. The
// library under test sees it exactly as it sees a project of the service.
#pragma once

#include <cstring>
#include <string>

#include "table/SharedTable.h"
#include "vontrix/records.h"

namespace vt {

class TestProject {
  public:
    TestProject(const std::string& key, const std::string& folder) : m_key(key) {
        if (vontrix::table::takeSlot(&m_index, vontrix::table::TakeMode::NewProject) ==
            VONTRIX_RESULT_OK)
            m_slot = vontrix::table::slotAt(m_index);
        if (!m_slot) return;
        copyKey(m_slot->guid, key);
        copyKey(m_slot->info.guid, key);
        copyWide(m_slot->output_folder, folder);
    }
    ~TestProject() {
        if (m_slot) vontrix::table::clearSlot(m_index);
    }
    TestProject(const TestProject&) = delete;
    TestProject& operator=(const TestProject&) = delete;

    bool ok() const { return m_slot != nullptr; }
    const char* key() const { return m_key.c_str(); }
    VontrixProjectSlot& slot() { return *m_slot; }

    void setVideoFile(const std::string& name) { copyWide(m_slot->video_file, name); }
    void setAudioFile(const std::string& name) { copyWide(m_slot->audio_file, name); }
    // The video sub-stream key as settings and decoding options hold it.
    void setVideoSubGuid(const std::string& guid) {
        copyKey(m_slot->analysis_settings.video_sub_guid, guid);
        copyKey(reinterpret_cast<char*>(m_slot->decoding_options) +
                    VONTRIX_DECODING_OPTIONS_VIDEO_SUB_GUID,
                guid);
    }
    void setAudioSubGuid(const std::string& guid) {
        copyKey(m_slot->analysis_settings.audio_sub_guids[0], guid);
        copyKey(reinterpret_cast<char*>(m_slot->decoding_options) +
                    VONTRIX_DECODING_OPTIONS_AUDIO_SUB_GUIDS,
                guid);
    }
    // A 32-bit word of the decoding options or the check options.
    void setOption(size_t offset, int32_t value) {
        std::memcpy(m_slot->decoding_options + offset, &value, 4);
    }
    void setCheck(size_t offset, int32_t value) {
        std::memcpy(m_slot->analysis_options + offset, &value, 4);
    }

  private:
    static void copyKey(char* field, const std::string& key) {
        std::memset(field, 0, VONTRIX_KEY_SIZE);
        std::memcpy(field, key.data(), std::min<size_t>(key.size(), VONTRIX_KEY_SIZE));
    }
    static void copyWide(char16_t* field, const std::string& text) {
        std::memset(field, 0, VONTRIX_FOLDER_CHARS * sizeof(char16_t));
        for (size_t i = 0; i < text.size() && i + 1 < size_t(VONTRIX_FOLDER_CHARS); ++i)
            field[i] = char16_t(static_cast<unsigned char>(text[i]));
    }

    std::string m_key;
    int32_t m_index = -1;
    VontrixProjectSlot* m_slot = nullptr;
};

}  // namespace vt
