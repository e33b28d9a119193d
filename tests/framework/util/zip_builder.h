#pragma once
// Archives written entry by entry, as a hostile or odd sender would: any
// name, any bytes, a Unix file type of its own choosing.
#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vyn::test {

struct ZipEntry {
  std::string name;
  std::string bytes;
  mode_t unixMode = 0;  // 0: no Unix attributes of its own
};

inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  // libzip reads the entries' bytes when the archive is closed.
  for (const ZipEntry& e : entries) {
    zip_int64_t i;
    if (e.name.back() == '/') {
      i = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0);
      i = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(zip));
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
    if (e.unixMode != 0)
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.unixMode) << 16);
  }
  if (zip_close(zip) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(zip));
}

// Names and bytes of an archive's entries, in order.
inline std::vector<ZipEntry> ReadZip(const std::string& path, std::vector<int>* methods = nullptr) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (st.size > 0) zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out.push_back({st.name, bytes});
    if (methods) methods->push_back(st.comp_method);
  }
  zip_discard(zip);
  return out;
}

}  // namespace vyn::test
