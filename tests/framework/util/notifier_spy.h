#pragma once
// Records what the framework's windows would show, in order, and answers
// each box with a scripted button (the box's default unless one is set).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/util/notifier.h"

namespace vyn::test {

class NotifierSpy : public util::Notifier {
 public:
  int MostraCaixa(const util::Caixa& c) override {
    Add("caixa " + c.titulo + " " + std::to_string(c.altura) + "x" + std::to_string(c.largura) +
        (c.html ? " html" : "") + ": " + c.texto);
    std::lock_guard l(m_);
    caixas_.push_back(c);
    if (const auto r = porTexto_.find(c.texto); r != porTexto_.end()) return r->second;
    return resposta_ ? *resposta_ : c.padrao;
  }
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override {
    Add("status " + texto + " " + std::to_string(posicao) + "/" + std::to_string(maximo) + (noTopo ? " topo" : ""));
  }
  void StatusOculto() override { Add("oculto"); }
  void StatusReexibido() override { Add("reexibido"); }
  void StatusFechado() override { Add("fechado"); }
  void TrazParaFrente() override { Add("frente"); }
  void NormalizaTopMost() override { Add("normaliza"); }
  void RestauraTopMost() override { Add("restaura"); }
  void MensagemSimples(const std::string& texto) override { Add("mensagem " + texto); }

  // The button every later box answers (kSemBotao: closed with Escape).
  void Responde(int botao) {
    std::lock_guard l(m_);
    resposta_ = botao;
  }
  // The button the boxes of this text answer, whatever Responde says.
  void RespondeA(const std::string& texto, int botao) {
    std::lock_guard l(m_);
    porTexto_[texto] = botao;
  }
  std::vector<std::string> Eventos() {
    std::lock_guard l(m_);
    return eventos_;
  }
  std::vector<util::Caixa> Caixas() {
    std::lock_guard l(m_);
    return caixas_;
  }
  void Limpar() {
    std::lock_guard l(m_);
    eventos_.clear();
    caixas_.clear();
  }

 private:
  void Add(std::string e) {
    std::lock_guard l(m_);
    eventos_.push_back(std::move(e));
  }
  std::mutex m_;
  std::vector<std::string> eventos_;
  std::vector<util::Caixa> caixas_;
  std::optional<int> resposta_;
  std::map<std::string, int> porTexto_;
};

}  // namespace vyn::test
