#pragma once
// What code under test hands to the core library: log records, trace lines and dialogs. Each
// capture installs itself for its lifetime and puts the previous state back. What they collect
// lives in shared state, so a sink still running on another thread while a capture goes touches
// nothing freed.
#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>
#include <vector>

#include <plinth/Strings.h>
#include <plinth/debug/Assert.h>
#include <plinth/debug/TraceHandler.h>
#include <plinth/logging/Logging.h>

#include "tessel_test/Text.h"

namespace tessel_test {

// Items gathered by a capture's sink, possibly on other threads.
template <class Item>
class Gathered {
 public:
  void Add(Item item) {
    std::lock_guard<std::mutex> guard(mMutex);
    mItems.push_back(std::move(item));
  }
  std::vector<Item> Items() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mItems;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Item> mItems;
};

// The log sink for its lifetime.
class RecordCapture {
 public:
  using Record = boost::shared_ptr<plinth::logging::LogMessage>;
  RecordCapture() {
    const auto records = mRecords;
    plinth::logging::SetLogSink([records](const Record& record) { records->Add(record); });
  }
  ~RecordCapture() { plinth::logging::SetLogSink({}); }
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  std::vector<Record> Records() const { return mRecords->Items(); }

 private:
  boost::shared_ptr<Gathered<Record>> mRecords = boost::make_shared<Gathered<Record>>();
};

// A trace handler that keeps every line it is handed.
class RecordingTraceHandler : public plinth::debug::TraceHandler {
 public:
  void HandleTrace(const plinth::UTF8String& line) override { mLines.Add(line); }
  std::vector<std::string> Lines() const { return mLines.Items(); }

 private:
  Gathered<std::string> mLines;
};

// A recording handler as the master trace handler for its lifetime.
class TraceCapture {
 public:
  TraceCapture() { plinth::debug::InstallMasterTraceHandler(mHandler); }
  ~TraceCapture() { plinth::debug::RemoveMasterTraceHandler(mHandler); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const { return mHandler->Lines(); }

 private:
  boost::shared_ptr<RecordingTraceHandler> mHandler = boost::make_shared<RecordingTraceHandler>();
};

struct Dialog {
  std::string condition;
  std::string message;
  std::string file;
  int line;
  std::string function;
  bool isAssertion;
};

// The assertion dialog for its lifetime: records each dialog and answers "do not break".
class DialogCapture {
 public:
  // `suppress`: the dialog sets the site's flag, as a user who ticks "don't show again" would.
  explicit DialogCapture(bool suppress = false) {
    const auto dialogs = mDialogs;
    mPrevious = plinth::debug::SetAssertDialogHandler(
        [dialogs, suppress](bool& disabled, const char* condition, const char* message,
                            const char* file, int line, const char* function, bool isAssertion) {
          dialogs->Add({condition, message, file, line, function, isAssertion});
          if (suppress) disabled = true;
          return false;
        });
  }
  ~DialogCapture() { plinth::debug::SetAssertDialogHandler(mPrevious); }
  DialogCapture(const DialogCapture&) = delete;
  DialogCapture& operator=(const DialogCapture&) = delete;

  std::vector<Dialog> Dialogs() const { return mDialogs->Items(); }

 private:
  boost::shared_ptr<Gathered<Dialog>> mDialogs = boost::make_shared<Gathered<Dialog>>();
  plinth::debug::AssertDialogHandler mPrevious;
};

}  // namespace tessel_test
