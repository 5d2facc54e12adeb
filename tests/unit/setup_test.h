// Shared frame of the set-up tests, on the door fixture: files written in directories and as
// DOS text, the local screen read back as text, and the session printed as text so that a
// failing golden pair shows the whole difference at once.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/setup/session.h"
#include "platform/pc.h"
#include "platform/sim.h"
#include "tests/unit/door_test.h"

namespace setup_test {

class SetupTest : public DoorTest {
protected:
    // A fresh machine, session and empty scratch directory, for each row of a table.
    void fresh() {
        resetMachine();
        for (const auto& entry : std::filesystem::directory_iterator(scratchDir_))
            std::filesystem::remove_all(entry.path());
    }

    // `path` is a host path inside the scratch directory; directories are made as needed.
    static void writeFile(const std::string& path, const std::string& bytes) {
        const std::filesystem::path p(path);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // The exit code when the call ended the program, nothing when it returned.
    static std::optional<int> exitCodeOf(void (*call)()) {
        const int code = runToEnd(call);
        return code == -1 ? std::nullopt : std::optional<int>(code);
    }

    // The rows of the local screen down to the last one with something on it.
    static std::string screen() {
        std::vector<std::string> rows;
        for (int r = 1; r <= platform::kScreenRows; ++r) rows.push_back(row(r));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        std::string all;
        for (const auto& r : rows) all += r + "\n";
        return all;
    }
};

// Lines joined with CR LF, each one ended, as a BBS writes them.
inline std::string dosLines(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& l : lines) text += l + end;
    return text;
}

// The fields a drop file fills, one per line.
inline std::string describeCaller(const door::DoorSession& s) {
    std::ostringstream out;
    out << "userName=" << s.userName.str() << "\n"
        << "userAlias=" << s.userAlias.str() << "\n"
        << "userLocation=" << s.userLocation.str() << "\n"
        << "userPhone=" << s.userPhone.str() << "\n"
        << "graphicsMode=" << s.graphicsMode << "\n"
        << "securityLevel=" << s.securityLevel << "\n"
        << "baudRate=" << s.baudRate << "\n"
        << "minutesLeft=" << s.minutesLeft << "\n"
        << "errorCorrecting=" << s.errorCorrecting << "\n"
        << "nodeNumber=" << s.nodeNumber << "\n"
        << "comPort=" << s.comPort << "\n";
    return out.str();
}

// `record` with the "field=value" lines of `changes` put in place of its own.
inline std::string withFields(const std::string& record, const std::string& changes) {
    std::string result = record;
    std::istringstream lines(changes);
    std::string change;
    while (std::getline(lines, change)) {
        const std::string key = change.substr(0, change.find('=') + 1);
        const size_t at = result.find("\n" + key) != std::string::npos ? result.find("\n" + key) + 1
                          : result.rfind(key, 0) == 0                 ? 0
                                                                      : std::string::npos;
        if (at == std::string::npos) {
            ADD_FAILURE() << "no field " << key;
            continue;
        }
        result.replace(at, result.find('\n', at) - at, change);
    }
    return result;
}

}  // namespace setup_test
