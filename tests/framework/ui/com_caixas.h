#pragma once
// The process log's lines and the framework's boxes recorded while a test
// runs (the notifier in place before is put back).
#include <memory>

#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "vinculo_test_dados.h"

namespace vyn::test {

class ComCaixas : public ComLog {
 protected:
  void SetUp() override {
    ComLog::SetUp();
    spy_ = std::make_shared<NotifierSpy>();
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
  }
  void TearDown() override {
    util::SetNotifier(anterior_);
    ComLog::TearDown();
  }
  std::shared_ptr<NotifierSpy> spy_;
  std::shared_ptr<util::Notifier> anterior_;
};

}  // namespace vyn::test
