// The journal reader on arbitrary bytes, as a member of the nodes' group could plant them. The
// first byte picks how the rest is taken: as the whole journal, or as its body with the title
// put before it and a checksum that matches put after it (so that the checks behind the
// checksum are reached). Beyond the sanitizers: a journal that is accepted (files replaced,
// appended to or removed) names only the set's files, each once, each with its own temporary,
// with every number in bounds, and written again from what was read it is the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "door/store/journal.h"

namespace {

using door::store::Journal;
using door::store::JournalPlan;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

const door::store::SaveNames kNames = {"WALL.Lck",
                                       "WALL.Jnl",
                                       "WALLJNL.Tmp",
                                       "WALL.Bad",
                                       {{"WALL.Dat", "WALL.Tmp"}, {"WALL.LOG", "WALLLOG.Tmp"}, {"WALL.CLR", "CLR.Tmp"}}};

bool ownNames(const door::store::JournalEntry& entry) {
    for (const door::store::SetFile& file : kNames.files) {
        if (file.name == nullptr || entry.name != file.name) continue;
        if (entry.appended || entry.removed) return entry.tempName.empty();
        if (entry.tempName == file.tempName) return true;
        for (int n = 1; n <= door::store::kBypassNames; ++n) {
            if (entry.tempName == door::store::bypassName(file.tempName, n)) return true;
        }
    }
    return false;
}

Journal found;
Journal again;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0 || size > sizeof found.bytes - 40) return 0;
    found.length = 0;
    if (bytes[0] & 1) {
        static constexpr char kTitle[] = "TAVORIN JOURNAL 2\r\n";
        std::memcpy(found.bytes, kTitle, sizeof kTitle - 1);
        std::memcpy(found.bytes + sizeof kTitle - 1, bytes + 1, size - 1);
        int length = static_cast<int>(sizeof kTitle - 1 + size - 1);
        char sum[16];
        std::snprintf(sum, sizeof sum, "E %08x\r\n", door::store::checksum(found.bytes, length));
        std::memcpy(found.bytes + length, sum, 12);
        found.length = static_cast<uint16_t>(length + 12);
    } else {
        std::memcpy(found.bytes, bytes + 1, size - 1);
        found.length = static_cast<uint16_t>(size - 1);
    }

    JournalPlan plan;
    if (door::store::readJournal(found, kNames, plan) != nullptr) return 0;
    check(plan.count >= 0 && plan.count <= door::store::kMaxSetFiles);
    for (int i = 0; i < plan.count; ++i) {
        const door::store::JournalEntry& entry = plan.entries[i];
        check(ownNames(entry));
        for (int j = 0; j < i; ++j) check(plan.entries[j].name != entry.name);
        check(entry.size >= 0 && entry.at >= 0 && entry.at <= entry.oldSize);
        check(entry.length <= door::store::kAppendCapacity);
        check(static_cast<int64_t>(entry.at) + entry.length <= 0x7FFFFFFF);
        if (entry.appended) check(entry.textAt + entry.length + 2 <= found.length);
    }
    door::store::buildJournal(again, plan, found.bytes);
    check(again.length == found.length && std::memcmp(again.bytes, found.bytes, found.length) == 0);
    return 0;
}
