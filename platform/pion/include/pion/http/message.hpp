#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <pion/hash_map.hpp>

namespace pion::http {

// What requests and responses share: the HTTP version, the header dictionary and the body.
class message {
 public:
  // The empty text that lookups of absent headers and fields return.
  static const std::string STRING_EMPTY;

  // The first value of the header with that name (any case), or STRING_EMPTY.
  const std::string& get_header(std::string_view name) const;
  ihash_multimap& get_headers() { return m_headers; }
  const ihash_multimap& get_headers() const { return m_headers; }
  bool has_header(std::string_view name) const { return m_headers.find(name) != m_headers.end(); }
  // Adds one more value; values already there for the name stay.
  void add_header(const std::string& name, const std::string& value) {
    m_headers.emplace(name, value);
  }
  // Replaces every value of the name by this one.
  void change_header(const std::string& name, const std::string& value);
  void delete_header(const std::string& name) { m_headers.erase(name); }

  unsigned get_version_major() const { return m_version_major; }
  unsigned get_version_minor() const { return m_version_minor; }
  void set_version_major(unsigned v) { m_version_major = v; }
  void set_version_minor(unsigned v) { m_version_minor = v; }

  // The body bytes (not NUL-terminated by contract; may contain NULs).
  char* get_content() { return m_content.data(); }
  const char* get_content() const { return m_content.data(); }
  std::size_t get_content_length() const { return m_content.size(); }
  void set_content(std::string content) { m_content = std::move(content); }
  std::string& get_content_buffer() { return m_content; }

 protected:
  message() = default;
  ~message() = default;

 private:
  ihash_multimap m_headers;
  std::string m_content;
  unsigned m_version_major = 1;
  unsigned m_version_minor = 1;
};

}  // namespace pion::http
