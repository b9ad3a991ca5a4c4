// Helpers of the FB2 publication tests: a staging directory and the body
// conversion of a document given as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/services/publication/fb2_body.h"
#include "formats/xml/tokenizer.h"
#include "testing/archive/zip_writer.h"

namespace bq::publication::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Everything between <body...> and </body> of a section document.
inline std::string body_fragment(const std::string& document) {
  const std::size_t open = document.find("<body");
  // The opening tag may carry attributes, so the fragment starts after the first '>' that follows
  // its name, not at a fixed distance from it.
  const std::size_t start = document.find('>', open) + 1;
  const std::size_t end = document.rfind("</body>");
  return document.substr(start, end - start);
}

// True when the tokenizer reads the text as one well-nested element tree.
inline bool well_formed_xml(std::string_view text) {
  formats::xml::Tokenizer tokenizer(text);
  // A start tag raises depth and an end tag lowers it; a start tag met at depth 0 opens another
  // root. Two elements side by side thus end with depth 0 but roots 2 and are refused, and so is a
  // text without elements, with roots 0.
  int depth = 0;
  int roots = 0;
  for (;;) {
    const formats::xml::Event& e = tokenizer.next();
    switch (e.kind) {
      case formats::xml::EventKind::kError:
        return false;
      case formats::xml::EventKind::kDocType:
        return false;
      case formats::xml::EventKind::kStartTag:
        if (depth == 0) ++roots;
        ++depth;
        break;
      case formats::xml::EventKind::kEndTag:
        --depth;
        break;
      // With no DTD, XML knows only these five names, so another named reference, such as nbsp,
      // makes the text ill-formed. Numeric references start with '#'.
      case formats::xml::EventKind::kReference: {
        const std::string_view n = e.name;
        if (!(n == "amp" || n == "lt" || n == "gt" || n == "quot" || n == "apos" ||
              (!n.empty() && n[0] == '#'))) {
          return false;
        }
        break;
      }
      case formats::xml::EventKind::kEnd:
        return depth == 0 && roots == 1;
      default:
        break;
    }
  }
}

class StagingTest : public ::testing::Test {
 protected:
  // staging_ is empty until this has run, so a derived fixture with its own SetUp has to call this
  // one before convert.
  void SetUp() override {
    staging_ = dir_.path() / "staging";
    std::filesystem::create_directories(staging_ / "sections");
    std::filesystem::create_directories(staging_ / "resources");
    std::filesystem::create_directories(staging_ / "styles");
  }
  Result<Fb2BodyResult> convert(std::string_view document) {
    return convert_fb2_body_text(document, staging_);
  }
  // Reads the section files back from disk in the order of result.sections, so the files the
  // result names must still be there.
  std::vector<std::string> fragments(const Fb2BodyResult& result) {
    std::vector<std::string> out;
    for (const Fb2PublicationSection& s : result.sections)
      out.push_back(body_fragment(read_text(s.path)));
    return out;
  }
  formats::archive::testing::TempDir dir_;
  std::filesystem::path staging_;
};

// A FictionBook document around the given body markup.
inline std::string fb2_doc(std::string_view bodies, std::string_view description = "",
                           std::string_view binaries = "") {
  // The arguments go in as raw markup, unescaped. The prefix l is bound on the root, so the bodies
  // can use l:href without declaring it.
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
      "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
      "xmlns:l=\"http://www.w3.org/1999/xlink\"><description>";
  doc += description;
  doc += "</description>";
  doc += bodies;
  doc += binaries;
  doc += "</FictionBook>";
  return doc;
}

}  // namespace bq::publication::testing
