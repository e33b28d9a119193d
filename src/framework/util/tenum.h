#pragma once
// Names and descriptions of an enumeration, for the dictionary and the
// screens that store a value by its name ("tpFornecedor") or pick one by
// its description. An enumeration takes part by a specialisation of
// TEnumNomes<T> holding `kNomes` (the names, in ordinal order) and, when
// its values have descriptions, `kDescricoes` (at most one per ordinal).
//
// Every failure of the wrapped methods is raised again as a plain
// std::runtime_error: the method's label, two carriage returns and the
// caught message.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/regional.h"
#include "framework/util/texto_pastas.h"

namespace vyn::util {

template <class T>
struct TEnumNomes;  // specialise: static constexpr std::array<std::string_view, N> kNomes (and kDescricoes)

template <class T>
class TEnum {
 public:
  // Appends every value's name, or with `pEnumDesc` its description.
  static void GetEnumList(std::vector<std::string>& pStrings, bool pEnumDesc = false) {
    Rotulado("VYN.Dados.TEnumHelper<T>.GetEnumList", [&] {
      for (int i = 0; i < Quantos(); ++i) pStrings.push_back(pEnumDesc ? Descricao(i) : std::string(Nome(i)));
      return 0;
    });
  }
  // The value named so (letter case ignored); a name of no value gives the first.
  static T GetEnum(std::string_view pEnum) {
    return Rotulado("VYN.Dados.TEnumHelper<T>.GetEnum", [&] {
      const int i = Indice(pEnum);
      return static_cast<T>(i < 0 ? 0 : i);
    });
  }
  static T GetEnum(int pIndex) {
    return Rotulado("VYN.Dados.TEnum<T>.GetEnum(const pIndex: integer): T",
                    [&] { return static_cast<T>(Indice(Nome(pIndex))); });
  }
  static std::string GetEnumString(T pEnum) {
    return Rotulado("VYN.Dados.TEnumHelper<T>.GetEnumString(const pEnum: T)",
                    [&] { return std::string(Nome(static_cast<int>(pEnum))); });
  }
  static std::string GetEnumString(int pIndex) {
    return Rotulado("VYN.Dados.TEnumHelper<T>.GetEnumString(const pIndex: integer)",
                    [&] { return Trim(std::string(Nome(pIndex))); });
  }
  // -1 for a name of no value.
  static int GetEnumIndex(std::string_view pEnum) {
    return Rotulado("VYN.Dados.TEnumHelper<T>.GetIndex(const pEnum: string)", [&] { return Indice(pEnum); });
  }
  static int GetEnumIndex(T pEnum) {
    return Rotulado("VYN.Dados.TEnumHelper<T>.GetIndex(const pEnum: T)", [&] {
      const int i = static_cast<int>(pEnum);
      Nome(i);  // a value outside the type fails here
      return i;
    });
  }
  // Empty where the ordinal has no description.
  static std::string GetEnumDesc(T pEnum) {
    return Rotulado("VYN.Dados.TEnum<T>.GetEnumDesc(const pEnum: T)",
                    [&] { return Descricao(static_cast<int>(pEnum)); });
  }
  static std::string GetEnumDesc(int pIndex) {
    return Rotulado("VYN.Dados.TEnum<T>.GetEnumDesc(const pIndex: integer)", [&] { return Descricao(pIndex); });
  }
  // The first value whose description matches `pDesc` trimmed, without
  // accents and in any case; else `pDefault`.
  static T GetEnumByDesc(std::string_view pDesc, T pDefault) {
    bool invalido = true;
    return GetEnumByDesc(pDesc, pDefault, invalido);
  }
  static T GetEnumByDesc(std::string_view pDesc, T pDefault, bool& pEhInvalido) {
    pEhInvalido = true;
    const std::string procurado = Trim(std::string(pDesc));
    for (int i = 0; i < Quantos(); ++i)
      if (ComparaSemAcento(Trim(Descricao(i)), procurado)) {
        pEhInvalido = false;
        return static_cast<T>(i);
      }
    return pDefault;
  }

 private:
  static constexpr int Quantos() { return static_cast<int>(TEnumNomes<T>::kNomes.size()); }
  static std::string_view Nome(int i) {
    if (i < 0 || i >= Quantos()) throw std::out_of_range("ordinal " + std::to_string(i) + " fora do tipo");
    return TEnumNomes<T>::kNomes[static_cast<size_t>(i)];
  }
  static int Indice(std::string_view nome) {
    for (int i = 0; i < Quantos(); ++i)
      if (SameText(TEnumNomes<T>::kNomes[static_cast<size_t>(i)], nome)) return i;
    return -1;
  }
  static std::string Descricao(int i) {
    if constexpr (requires { TEnumNomes<T>::kDescricoes; }) {
      if (i >= 0 && static_cast<size_t>(i) < TEnumNomes<T>::kDescricoes.size())
        return std::string(TEnumNomes<T>::kDescricoes[static_cast<size_t>(i)]);
    }
    return {};
  }
  template <class F>
  static auto Rotulado(const char* rotulo, F&& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(rotulo) + "\r\r" + e.what());
    }
  }
};

}  // namespace vyn::util
