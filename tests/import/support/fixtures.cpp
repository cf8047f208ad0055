/*
 * Sets the process time zone, computes UTC moments and builds ZIP and Word files in memory, so
 * they need no files on disk. make_docx wraps a body, such as joined paragraph() results, in the
 * parts of a Word document and hands them to make_zip. make_zip lets libzip write into a growable
 * memory source, then reads that source back as a string.
 */
#include "support/fixtures.h"

#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace vesko::import::testing {

void use_berlin_time() {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
}

// tm counts years from 1900 and months from 0, so 2024 and 1 become 124 and 0. timegm ignores TZ,
// so the result is the same before and after use_berlin_time().
std::int64_t utc_ms(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip buffer");
  // zip_close drops the archive's reference to the source; this extra one keeps the bytes readable
  // afterwards and is given back by zip_source_free.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    // libzip borrows these bytes and reads them in zip_close, so the entries must outlive that
    // call.
    zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");

  std::string out;
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

std::string make_docx(const std::string& body, const std::string& core_xml) {
  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
       "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
           body + "<w:sectPr/></w:body></w:document>"},
  };
  if (!core_xml.empty()) entries.push_back({"docProps/core.xml", core_xml});
  return make_zip(entries);
}

// The text goes in unescaped, so & and < must be passed as entities.
std::string paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

std::ostream& operator<<(std::ostream& os, const Turn& t) {
  return os << "{" << t.speaker.value_or("-") << " " << t.start << "-" << t.end << " '" << t.text
            << "'}";
}

std::vector<Turn> turns(const std::vector<Segment>& segments) {
  std::vector<Turn> out;
  for (const auto& s : segments) out.push_back({s.speaker, s.start, s.end, s.text});
  return out;
}

}  // namespace vesko::import::testing
