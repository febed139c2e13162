#include "framework/core/webapi/server_types.h"

#include <algorithm>

namespace qx::webapi {

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

HeaderMap::Entry* HeaderMap::Find(std::string_view canonical) {
  for (Entry& e : entries_) {
    if (e.first == canonical) return &e;
  }
  return nullptr;
}

const HeaderMap::Entry* HeaderMap::Find(std::string_view canonical) const {
  for (const Entry& e : entries_) {
    if (e.first == canonical) return &e;
  }
  return nullptr;
}

std::string_view HeaderMap::Get(std::string_view name) const {
  const std::vector<std::string>* v = Values(name);
  return v == nullptr || v->empty() ? std::string_view() : std::string_view(v->front());
}

const std::vector<std::string>* HeaderMap::Values(std::string_view name) const {
  const Entry* e = Find(CanonicalHeaderKey(name));
  return e == nullptr ? nullptr : &e->second;
}

void HeaderMap::Set(std::string_view name, std::string_view value) {
  std::string key = CanonicalHeaderKey(name);
  if (Entry* e = Find(key)) {
    e->second.assign(1, std::string(value));
    return;
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::string(value)});
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  std::string key = CanonicalHeaderKey(name);
  if (Entry* e = Find(key)) {
    e->second.emplace_back(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::string(value)});
}

void HeaderMap::Del(std::string_view name) {
  std::string key = CanonicalHeaderKey(name);
  std::erase_if(entries_, [&](const Entry& e) { return e.first == key; });
}

std::unique_ptr<Request> Request::New(std::string_view method, std::string_view request_uri,
                                      std::string_view body) {
  auto r = std::make_unique<Request>();
  r->method.assign(method);
  // Parsing with an empty host keeps the path and query; a request URI never fails here.
  (void)r->url.Parse("", request_uri);
  if (!body.empty()) {
    r->body_text_.assign(body);
    r->body = std::make_unique<io::StringReader>(r->body_text_);
  }
  return r;
}

std::string Request::URLText() {
  std::string out(url.Path());
  if (!url.QueryString().empty()) {
    out.push_back('?');
    out.append(url.QueryString());
  }
  return out;
}

Error Request::ParseForm() {
  if (form_parsed_) return Error();
  form_parsed_ = true;
  Query().CopyTo(form_);
  std::string_view type = header.Get("Content-Type");
  if (body == nullptr || type.substr(0, type.find(';')) != "application/x-www-form-urlencoded") {
    return Error();
  }
  std::string text;
  char buf[4096];
  for (;;) {
    Result<size_t> n = body->Read(buf);
    if (!n.has_value()) {
      if (n.error() == io::kEOF) break;
      return n.error();
    }
    text.append(buf, *n);
  }
  body.reset();
  http::Args posted;
  posted.Parse(text);
  posted.VisitAll([&](std::string_view k, std::string_view v) { form_.Add(k, v); });
  return Error();
}

void ResponseRecorder::WriteHeader(int code) {
  if (wrote_header_) return;
  wrote_header_ = true;
  code_ = code;
  sent_header_ = header_;
}

Result<size_t> ResponseRecorder::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(200);
  if (fail_) return fail_;
  body_.append(data);
  return data.size();
}

}  // namespace qx::webapi
