#include "core/process_locale.h"

#include <clocale>
#include <string_view>

#include <langinfo.h>

namespace vyn {

void KeepCNumericLocale() {
  // A locale the system lacks leaves the process in "C", whose ASCII
  // character set refuses every accented letter of the plant's data.
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace vyn
