/*
 * Turns each window callback into one line of text and appends it to a list under a mutex, so a
 * test can compare a whole sequence of calls at once. Callbacks may come from other threads than
 * the one that reads the list.
 */
#pragma once
// Records what the framework's windows would show, in order.
#include <mutex>
#include <string>
#include <vector>

#include "framework/util/mensagens.h"

namespace vyn::test {

class JanelasSpy : public util::JanelasObserver {
 public:
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override {
    // A call with "Velocidade", 100, 100 and noTopo set becomes "status Velocidade 100/100 topo".
    Add("status " + texto + " " + std::to_string(posicao) + "/" + std::to_string(maximo) + (noTopo ? " topo" : ""));
  }
  void StatusOculto() override { Add("oculto"); }
  void StatusReexibido() override { Add("reexibido"); }
  void StatusFechado() override { Add("fechado"); }
  void Caixa(const std::string& titulo, const std::string& texto, int altura, int largura, bool html) override {
    // Height comes before width, as in "396x860".
    Add("caixa " + titulo + " " + std::to_string(altura) + "x" + std::to_string(largura) + (html ? " html" : "") +
        ": " + texto);
  }
  void MensagemSimples(const std::string& texto) override { Add("mensagem " + texto); }

  // Returns a copy, so the caller can go through it while further events arrive.
  std::vector<std::string> Eventos() {
    std::lock_guard l(m_);
    return eventos_;
  }
  void Limpar() {
    std::lock_guard l(m_);
    eventos_.clear();
  }

 private:
  void Add(std::string e) {
    std::lock_guard l(m_);
    eventos_.push_back(std::move(e));
  }
  std::mutex m_;
  std::vector<std::string> eventos_;
};

}  // namespace vyn::test
