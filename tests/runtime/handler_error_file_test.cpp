// The handler error file as an admin reads it: a peer's text in an error
// never carries raw control characters into it, and the file is not
// readable by every user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/thread_mensagem_base.h"
#include "support/handler_files.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class FailingHandler : public ThreadMensagemBase {
 public:
  FailingHandler(std::string alias, std::string bloco, std::string error)
      : ThreadMensagemBase(nullptr, std::move(alias), nullptr, ProtMsg::Create()),
        bloco_(std::move(bloco)),
        error_(std::move(error)) {}
  std::string ClassName() const override { return "TThreadMensagemPool"; }

 protected:
  void JobExecute() override {
    FBlocoErro = bloco_;
    throw std::runtime_error(error_);
  }

 private:
  std::string bloco_, error_;
};

class HandlerErrorFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vyn_errfile_" + std::to_string(::getpid()));
    alias_ = "PLANTAERR" + std::to_string(::getpid());
    files_.emplace(folder_, alias_);
  }
  void TearDown() override { files_.reset(); }
  fs::path File() const { return folder_ / "Log" / ("TThreadMensagemPool" + alias_ + "_20240213.txt"); }
  std::string Text() const {
    std::ifstream in(File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path folder_;
  std::string alias_;
  std::optional<test::HandlerFiles> files_;
};

TEST_F(HandlerErrorFile, ControlCharactersOfAPeersTextAreEscaped) {
  // An error quoting a request body: screen-clearing ESC sequence, a bell,
  // a line break, and Windows-1252 text that must keep its bytes; a step
  // marker made from a request field, with a NUL in it.
  FailingHandler(alias_, "2\x1b[H\0z"s, "Maquina '\x1b[2J\x07x' inválida\r\n€ fim").Execute();
  EXPECT_EQ(Text(),
            "[13/02/24 10:11:12.345] Bloco: 2\\x1B[H\\x00z Execute Error : Maquina '\\x1B[2J\\x07x' "
            "inv\xE1lida \x80 fim\r\n");
}

TEST_F(HandlerErrorFile, CreatedWithMode0640WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    const mode_t old = ::umask(mask);
    FailingHandler(alias_, "", "falha").Execute();
    ::umask(old);
    EXPECT_EQ(fs::status(File()).permissions(), fs::perms(0640)) << std::oct << mask;
    fs::remove(File());
  }
}

TEST_F(HandlerErrorFile, ALineGoesToTheFileOfItsOwnDay) {
  // The last millisecond of a day and the first of the next, by the
  // handlers' clock.
  const auto now = std::make_shared<TDateTime>(EncodeDateTime(2024, 2, 13, 23, 59, 59, 999));
  ThreadMensagemBase::SetClock([now] { return *now; });
  FailingHandler(alias_, "1", "antes").Execute();
  *now = EncodeDateTime(2024, 2, 14, 0, 0, 0, 0);
  FailingHandler(alias_, "2", "depois").Execute();
  EXPECT_EQ(Text(), "[13/02/24 23:59:59.999] Bloco: 1 Execute Error : antes\r\n");
  std::ifstream next(folder_ / "Log" / ("TThreadMensagemPool" + alias_ + "_20240214.txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(next), {}),
            "[14/02/24 00:00:00.000] Bloco: 2 Execute Error : depois\r\n");
}

}  // namespace
}  // namespace vyn
