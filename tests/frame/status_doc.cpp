// The status codes' document, docs/statuses.md, generated from the one
// status list, and the check that keeps the document and the public headers'
// status constants in step with that list.
//   status_doc --write FILE          writes the document
//   status_doc --check FILE INCLUDE  fails where FILE is not what --write
//                                    gives, or where a header defines a
//                                    status that its part of the list lacks
//                                    (or the list holds one it does not define)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/status_list.h"

namespace {

struct Status {
  const char* name;
  uint32_t value;
  const char* meaning;
};

// The header's file name serves twice: as the heading in the document and, joined to the include
// directory, as the path that Check reads.
struct Group {
  const char* header;
  std::vector<Status> statuses;
};

// #name gives the spelling of the constant, while the bare name expands to its value, so the two
// cannot drift apart. The comma at the end lets the list's entries stand one after another inside
// the braces.
#define STATUS_DOC_ENTRY(name, meaning) Status{#name, name, meaning},
// Built on the first call and shared by Document and Check, so what is written and what is checked
// come from the same data.
const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {"wqmd.h", {WQMD_STATUS_LIST(STATUS_DOC_ENTRY)}},
      {"wqmd_ext.h", {WQMD_EXT_STATUS_LIST(STATUS_DOC_ENTRY)}},
      {"wqlossless.h", {WQLOSSLESS_STATUS_LIST(STATUS_DOC_ENTRY)}},
  };
  return groups;
}
#undef STATUS_DOC_ENTRY

// The text must depend on the list alone, since Check compares it byte for byte with the file. A
// change to the wording here also makes an existing document out of date until it is written
// again.
std::string Document() {
  std::ostringstream out;
  out << "# Status codes\n\n"
         "Every function of libwqmd that answers a status answers one of these (0 is\n"
         "success; compare with 0 only). `WqMDStatusName` and `WqMDStatusText` give\n"
         "the name and the meaning shown here; any other value reads `\"unknown\"`\n"
         "and `\"unknown status N\"`.\n\n"
         "This file is generated from `src/frame/status_list.h`, the one list of the\n"
         "statuses: `cmake --build --preset dev --target statuses_md` writes it, and\n"
         "the test `Status.DocumentMatchesList` fails while it is out of date.\n";
  for (const Group& group : Groups()) {
    // An empty group gets no heading here, but Check still reads its header, so a status defined
    // there and not listed is found.
    if (group.statuses.empty()) continue;
    out << "\n## " << group.header << "\n\n| Name | Value | Hex | Meaning |\n| --- | ---: | ---: | --- |\n";
    for (const Status& status : group.statuses) {
      // 0x, at most eight digits and the closing null take 11 bytes.
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(status.value));
      out << "| `" << status.name << "` | " << status.value << " | " << hex << " | " << status.meaning << " |\n";
    }
  }
  return out.str();
}

bool ReadFile(const std::string& path, std::string* text) {
  // Binary mode, as in the writing, keeps line ends as they are on disk, so the comparison does
  // not depend on the platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The status constants a header defines, by name.
std::set<std::string> DefinedStatuses(const std::string& text) {
  // The first group holds the whole name. The white space required after it keeps WQMD_OK from
  // matching at the start of a longer name. This is a plain text scan, so a define inside a
  // comment or a disabled branch counts too. WQLOSSLESS_OK is outside the pattern; listing it
  // under its header would be reported as not defined.
  static const std::regex define(R"(#define\s+((WQMD_(OK|ERR_\w+|ST_\w+))|(WQLOSSLESS_ERR_\w+))\s)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), define); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// Goes on after a fault, so one run reports all differences. The result is the process's exit
// code: 0 when all agrees, 1 otherwise.
int Check(const std::string& documentPath, const std::string& includeDir) {
  int faults = 0;
  std::string document;
  if (!ReadFile(documentPath, &document) || document != Document()) {
    std::fprintf(stderr, "%s is not what the status list gives: rebuild it with the target statuses_md\n",
                 documentPath.c_str());
    ++faults;
  }
  for (const Group& group : Groups()) {
    std::string header;
    if (!ReadFile(includeDir + "/" + group.header, &header)) {
      std::fprintf(stderr, "cannot read %s/%s\n", includeDir.c_str(), group.header);
      ++faults;
      continue;
    }
    // Starts with the names in the list and loses each one the header defines. What is left at the
    // end is listed but not defined.
    std::set<std::string> listed;
    for (const Status& status : group.statuses) listed.insert(status.name);
    for (const std::string& name : DefinedStatuses(header)) {
      // erase returns 0 when the name was not in the set, which here means the header defines a
      // status the list does not hold.
      if (listed.erase(name) == 0) {
        std::fprintf(stderr, "%s defines %s, which the status list lacks\n", group.header, name.c_str());
        ++faults;
      }
    }
    for (const std::string& name : listed) {
      std::fprintf(stderr, "the status list holds %s under %s, which does not define it\n", name.c_str(),
                   group.header);
      ++faults;
    }
  }
  return faults == 0 ? 0 : 1;
}

}  // namespace

// Exits with 2 for wrong arguments, apart from the 1 that stands for a failed write or check.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--write") {
    std::ofstream out(args[1], std::ios::binary);
    out << Document();
    return out.good() ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "--check") return Check(args[1], args[2]);
  std::fprintf(stderr, "usage: status_doc --write FILE | --check FILE INCLUDE_DIR\n");
  return 2;
}
