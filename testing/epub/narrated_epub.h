// Narrated EPUBs for the tests: spine items whose media overlays are SMIL
// documents made from a body and a count of phrases, including the shapes a
// hostile book uses to make its narration cost more than the book.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testing/epub/epub_test_fixtures.h"

namespace bq::formats::epub::testing {

// A SMIL document whose body, opened by `body_open` ("<body ...>"), holds
// `phrases` pars, each with its own clip of one audio file and the par
// attributes `par_attributes`.
inline std::string smil_with_phrases(const std::string& body_open, std::size_t phrases,
                                     const std::string& par_attributes = "") {
  std::string out =
      "<smil xmlns=\"http://www.w3.org/ns/SMIL\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
      "version=\"3.0\">" +
      body_open;
  for (std::size_t i = 0; i < phrases; ++i) {
    out += "<par" + par_attributes + "><text src=\"c0.xhtml#p" + std::to_string(i) +
           "\"/><audio src=\"a.mp3\" clipBegin=\"" + std::to_string(i) + "\" clipEnd=\"" +
           std::to_string(i + 1) + "\"/></par>";
  }
  return out + "</body></smil>";
}

// A space-separated list of `count` epub:type tokens.
inline std::string type_tokens(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "a" : " a";
  return out;
}

// The files of an EPUB whose spine item i (OEBPS/c<i>.xhtml) is narrated by
// the SMIL document `smils[spine[i]]` (OEBPS/m<k>.smil).
inline Files narrated_epub_files(const std::vector<std::string>& smils,
                                 const std::vector<std::size_t>& spine) {
  std::string manifest, itemrefs;
  Files files = {{"META-INF/container.xml", kContainer}};
  for (std::size_t i = 0; i < spine.size(); ++i) {
    const std::string id = "c" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + id +
                ".xhtml\" media-type=\"application/xhtml+xml\" media-overlay=\"m" +
                std::to_string(spine[i]) + "\"/>";
    itemrefs += "<itemref idref=\"" + id + "\"/>";
    files.emplace_back("OEBPS/" + id + ".xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
  }
  for (std::size_t k = 0; k < smils.size(); ++k) {
    const std::string id = "m" + std::to_string(k);
    manifest +=
        "<item id=\"" + id + "\" href=\"" + id + ".smil\" media-type=\"application/smil+xml\"/>";
    files.emplace_back("OEBPS/" + id + ".smil", smils[k]);
  }
  files.emplace_back("OEBPS/a.mp3", "not really audio");
  files.insert(files.begin() + 1,
               {"OEBPS/content.opf",
                "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata/>"
                "<manifest>" +
                    manifest + "</manifest><spine>" + itemrefs + "</spine></package>"});
  return files;
}

}  // namespace bq::formats::epub::testing
