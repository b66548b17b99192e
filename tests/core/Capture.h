#pragma once
// Test fixtures that catch what the library hands to the core library: log records, trace lines
// and dialogs. Each installs itself for its lifetime and puts the previous state back.
#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>
#include <vector>

#include <plinth/debug/Assert.h>
#include <plinth/debug/TraceHandler.h>
#include <plinth/Strings.h>
#include <plinth/logging/Logging.h>

namespace tessel::test {

class RecordCapture {
 public:
  RecordCapture() {
    plinth::logging::SetLogSink([this](const boost::shared_ptr<plinth::logging::LogMessage>& r) {
      std::lock_guard<std::mutex> guard(mMutex);
      mRecords.push_back(r);
    });
  }
  ~RecordCapture() { plinth::logging::SetLogSink({}); }
  std::vector<boost::shared_ptr<plinth::logging::LogMessage>> Records() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mRecords;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<boost::shared_ptr<plinth::logging::LogMessage>> mRecords;
};

// The text of a text tag.
inline const plinth::UTF8String& TextOf(const boost::any& value) {
  return *boost::any_cast<plinth::UTF8String>(&value);
}

// A trace handler that keeps every line it is handed.
class RecordingTraceHandler : public plinth::debug::TraceHandler {
 public:
  void HandleTrace(const plinth::UTF8String& line) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mLines.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mLines;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

// Makes a recording handler the master trace handler for its lifetime.
class TraceCapture {
 public:
  TraceCapture() : mHandler(boost::make_shared<RecordingTraceHandler>()) {
    plinth::debug::InstallMasterTraceHandler(mHandler);
  }
  ~TraceCapture() { plinth::debug::RemoveMasterTraceHandler(); }
  std::vector<std::string> Lines() const { return mHandler->Lines(); }

 private:
  boost::shared_ptr<RecordingTraceHandler> mHandler;
};

struct Dialog {
  std::string condition;
  std::string message;
  std::string file;
  int line;
  std::string function;
  bool isAssertion;
};

class DialogCapture {
 public:
  // `suppress`: the dialog sets the site's flag, as a user who ticks "don't show again" would.
  explicit DialogCapture(bool suppress = false) {
    mPrevious = plinth::debug::SetAssertDialogHandler(
        [this, suppress](bool& disabled, const char* condition, const char* message,
                         const char* file, int line, const char* function, bool isAssertion) {
          std::lock_guard<std::mutex> guard(mMutex);
          mDialogs.push_back({condition, message, file, line, function, isAssertion});
          if (suppress) disabled = true;
          return false;
        });
  }
  ~DialogCapture() { plinth::debug::SetAssertDialogHandler(mPrevious); }
  std::vector<Dialog> Dialogs() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDialogs;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Dialog> mDialogs;
  plinth::debug::AssertDialogHandler mPrevious;
};

}  // namespace tessel::test
