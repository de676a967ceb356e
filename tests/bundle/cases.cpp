/*
 * Turns the case lines a test program wrote into Case records. The text is cut into lines, each
 * line into three fields that end in a tab, and the rest of the line is the message, whose escapes
 * are undone last, so an escaped tab or newline in it cannot split a record.
 */
#include "cases.h"

#include <sstream>

#include "text.h"

namespace {

std::string Unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char c = text[++i];
        plain += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return plain;
}

}  // namespace

std::vector<Case> ReadCases(const std::string& lines) {
    std::vector<Case> cases;
    std::istringstream stream(PrintedText(lines));
    for (std::string line; std::getline(stream, line);) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (int field = 0; field < 3; ++field) {
            // The name must end in a tab too, even before an empty message: with two tabs only two
            // fields are found, and the line counts as unreadable.
            const std::size_t tab = line.find('\t', at);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        Case c;
        if (fields.size() == 3 && (fields[0] == "passed" || fields[0] == "failed" || fields[0] == "skipped")) {
            c.outcome = fields[0] == "passed" ? Case::Passed : fields[0] == "failed" ? Case::Failed : Case::Skipped;
            c.seconds = fields[1];
            c.name = fields[2];
            c.message = Unescaped(line.substr(at));
        } else {
            c.outcome = Case::Failed;
            c.name = "(unreadable)";
            c.seconds = "0";
            c.message = "its case lines hold one that is no case's: " + line;
        }
        cases.push_back(c);
    }
    return cases;
}
