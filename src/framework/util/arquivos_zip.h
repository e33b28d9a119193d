#pragma once
// Zip archives of the framework's utility library (Deflate, through libzip).
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::util {

// Creates the archive anew (an existing file of that name is replaced) with
// each listed file that exists, in list order, under its bare name; a missing
// file is left out without a message, so a list of only missing files gives
// an empty archive. Returns true; failures to create or write the archive
// throw std::runtime_error.
bool CompactaArquivos(const std::vector<std::string>& arquivos, const std::string& arquivoZip);
bool CompactaArquivo(const std::string& arquivo, const std::string& arquivoZip);

// What an extraction writes at most, counted as the bytes are written (what
// an entry's header claims is not trusted).
struct LimitesExtracao {
  uint64_t maxEntradas = 1000;                  // entries of the archive
  uint64_t maxBytesEntrada = uint64_t{100} << 20;  // bytes of one file
  uint64_t maxBytesTotal = uint64_t{100} << 20;    // bytes of all files
};

// Extracts into `pasta` every entry whose name differs from the archive's
// own file name, keeping the entries' inner folders and overwriting. With
// `renomear`, each extracted entry whose name differs from the archive's
// name less its last four characters (the base name) is then moved to
// `novoNome`, or, when that is blank, to the part of the base name after its
// first "-"; a move that fails (the target exists) is ignored.
//
// Only regular files inside `pasta` are written: an absolute name, a ".."
// part, a backslash, a control character, a link or another special entry,
// and an entry past the limits fail that entry (its partial file is
// removed). An entry that fails is shown as a simple message (the error's
// class, " error raised, with message : ", its message), makes the result
// false, and the next entry is tried. An archive that is missing, damaged or
// holds more entries than the limit throws std::runtime_error.
bool DescompactaArquivo(const std::string& arquivoZip, const std::string& pasta, bool renomear = false,
                        const std::string& novoNome = "", const LimitesExtracao& limites = {});

}  // namespace vyn::util
