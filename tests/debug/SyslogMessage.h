#pragma once
// Takes an RFC 5424 datagram of the syslog handler apart.
#include <optional>
#include <string>

namespace tessel::test {

struct SyslogMessage {
  std::string priorityAndVersion;
  std::string timestamp;
  std::string hostname;
  std::string appName;
  std::string procID;
  std::string msgID;
  std::string structuredData;
  std::string rest;  // everything behind the blank that follows STRUCTURED-DATA

  // The header fields separated by single blanks; empty fields stay empty.
  static std::optional<SyslogMessage> Parse(const std::string& datagram) {
    std::string* fields[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SyslogMessage m;
    fields[0] = &m.priorityAndVersion;
    fields[1] = &m.timestamp;
    fields[2] = &m.hostname;
    fields[3] = &m.appName;
    fields[4] = &m.procID;
    fields[5] = &m.msgID;
    fields[6] = &m.structuredData;
    std::size_t start = 0;
    for (std::string* field : fields) {
      const std::size_t blank = datagram.find(' ', start);
      if (blank == std::string::npos) return std::nullopt;
      *field = datagram.substr(start, blank - start);
      start = blank + 1;
    }
    m.rest = datagram.substr(start);
    return m;
  }

  std::string Header() const {
    return priorityAndVersion + ' ' + timestamp + ' ' + hostname + ' ' + appName + ' ' + procID +
           ' ' + msgID + ' ' + structuredData + ' ';
  }
};

}  // namespace tessel::test
