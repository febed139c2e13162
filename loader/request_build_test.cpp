#include "loader/request_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/tables.h"
#include "framework/lib/http/compress.h"
#include "loader/redact.h"
#include "loader/test_sets_test_support.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"

namespace qx::loader {
namespace {

using ::qx::testing::IsOk;

// Builds item `i` of the set with a fresh builder into a pooled request.
class BuildTest : public ::testing::Test {
 protected:
  void TearDown() override { domain::LoaderPool().ReleaseRequest(std::move(req_)); }

  http::Request& Build(const domain::LoaderConfig& set, size_t i = 0, bool compress = false,
                       const util::MapStr& ctx = util::MapStr()) {
    RequestBuilder b(compress);
    Error err = b.Prepare(set.requests[i], set.runner, ctx, *req_);
    EXPECT_THAT(err, IsOk()) << err.Message();
    return *req_;
  }
  std::string Header(std::string_view name) { return std::string(req_->Header.Peek(name)); }
  std::string Body() { return std::string(req_->BodyBuffer().Bytes()); }

  std::unique_ptr<http::Request> req_ = domain::LoaderPool().AcquireRequest();
};

TEST_F(BuildTest, BodyRepeatedWithFreshValuesInEveryCopy) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: sequence, name: num}]
requests:
  - request: {method: PUT, url: "http://h/x", body: a, body_repeat_times: 3}
  - request: {method: POST, url: "http://h/$[[num]]", body: "<$[[num]]>", body_repeat_times: 2}
  - request: {method: GET, url: "http://h/y"}
)");
  http::Request& r = Build(set, 0);
  EXPECT_EQ(r.Header.Method(), "PUT");
  EXPECT_EQ(Body(), "aaa");
  EXPECT_EQ(Header("X-PayLoad-Size"), "3");
  EXPECT_EQ(Header("Content-Encoding"), "");

  Build(set, 1);
  EXPECT_EQ(std::string(req_->Header.RequestURI()), "http://h/1");
  EXPECT_EQ(Body(), "<2><3>");
  EXPECT_EQ(Header("X-PayLoad-Size"), "6");

  // No body after one: the reused request sends none and says so.
  Build(set, 2);
  EXPECT_EQ(Body(), "");
  EXPECT_EQ(Header("X-PayLoad-Size"), "0");
  EXPECT_EQ(req_->String().find("<"), std::string::npos);
}

TEST_F(BuildTest, DefaultEndpointFillsUrlsWithoutHost) {
  domain::LoaderConfig with = Prepared(R"(
requests: [{request: {url: "/search?q=1"}}, {request: {url: "http://own:81/p"}}]
runner: {default_endpoint: "https://h:8443/ignored"}
)");
  Build(with, 0);
  EXPECT_EQ(std::string(req_->Header.RequestURI()), "https://h:8443/search?q=1");
  EXPECT_EQ(req_->Host(), "h:8443");
  Build(with, 1);
  EXPECT_EQ(req_->Host(), "own:81");

  domain::LoaderConfig without = Prepared("requests: [{request: {url: /search}}]");
  Build(without, 0);
  EXPECT_EQ(req_->Host(), "");
  EXPECT_FALSE(req_->Validate());
}

TEST_F(BuildTest, OneBuilderGivesEveryItemItsOwnURIEachTime) {
  // Alone, and given the URLs parsed for every worker: the same URIs.
  for (bool given : {false, true}) {
    domain::LoaderConfig set = Prepared(R"(
variables: [{type: sequence, name: seq}]
requests:
  - request: {url: "http://a:8080/x/../y?q=1"}
  - request: {url: "http://b/t/$[[seq]]"}
  - request: {url: "/rel"}
  - request: {url: "http://c/plain"}
runner: {default_endpoint: "http://ep:9000"}
)");
    const RequestBuilder::FixedURLs fixed = RequestBuilder::ParseFixedURLs(set);
    const std::string want[] = {"http://a:8080/y?q=1", "", "http://ep:9000/rel", "http://c/plain"};
    RequestBuilder b(false, given ? &fixed : nullptr);
    for (int round = 1; round <= 3; ++round) {
      for (size_t i = 0; i < set.requests.size(); ++i) {
        ASSERT_THAT(b.Prepare(set.requests[i], set.runner, util::MapStr(), *req_), IsOk());
        const std::string got(req_->Header.RequestURI());
        EXPECT_EQ(got, i == 1 ? "http://b/t/" + std::to_string(round) : want[i]) << i << given;
      }
    }
    // A template changed in place is read again.
    set.requests[0].request->url = "http://a:8080/z";
    ASSERT_THAT(b.Prepare(set.requests[0], set.runner, util::MapStr(), *req_), IsOk());
    EXPECT_EQ(std::string(req_->Header.RequestURI()), "http://a:8080/z") << given;
  }
}

TEST_F(BuildTest, FixedURLsHoldOnlyURLsWithoutTagsThatNameTheirHost) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: sequence, name: seq}]
requests:
  - request: {url: "http://a/x/../y"}
  - request: {url: "http://b/t/$[[seq]]"}
  - request: {url: "/rel"}
  - sleep: {sleep_in_milli_seconds: 1}
  - request: {url: "http://me:pw@c/p"}
)");
  RequestBuilder::FixedURLs fixed = RequestBuilder::ParseFixedURLs(set);
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[0].request, &*set.requests[0].request);
  EXPECT_EQ(fixed[0].full, "http://a/y");
  EXPECT_EQ(fixed[1].request, &*set.requests[4].request);
  EXPECT_EQ(fixed[1].full, "http://c/p");
  EXPECT_EQ(fixed[1].user, "me");
  EXPECT_EQ(fixed[1].password, "pw");
  // A builder takes the parse from the table instead of making its own.
  fixed[0].full = "http://a/from-table";
  RequestBuilder b(false, &fixed);
  ASSERT_THAT(b.Prepare(set.requests[0], set.runner, util::MapStr(), *req_), IsOk());
  EXPECT_EQ(std::string(req_->Header.RequestURI()), "http://a/from-table");
}

TEST_F(BuildTest, CompressedBodiesAreCompleteGzipStreams) {
  std::string body(1000, 'z');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  domain::LoaderConfig set = Prepared("requests: [{request: {url: 'http://h/', body: " + body +
                                      "}}, " + "{request: {url: 'http://h/'}}]");
  for (size_t item : {0, 1}) {
    Build(set, item, /*compress=*/true);
    std::string sent = Body();
    ASSERT_FALSE(sent.empty()) << item;  // no data still gives a gzip stream
    std::string plain;
    ASSERT_THAT(http::AppendGunzipBytes(plain, sent), IsOk()) << item;
    EXPECT_EQ(plain, item == 0 ? body : "");
    EXPECT_EQ(Header("X-PayLoad-Size"), std::to_string(sent.size()));
    EXPECT_EQ(Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(Header("Content-Encoding"), "gzip");
    EXPECT_EQ(Header("X-PayLoad-Compressed"), "true");
  }
  EXPECT_LT(Body().size(), 100u);
}

TEST_F(BuildTest, SimpleModeSendsOnlyMethodUrlAndCredentials) {
  domain::LoaderConfig set = Prepared(R"(
requests:
  - request:
      method: DELETE
      url: "http://h/$[[raw]]"
      simple_mode: true
      body: ignored
      headers: [{X-A: "1"}]
runner: {default_basic_auth: {username: u, password: "shown-->pw"}}
)");
  Build(set, 0, /*compress=*/true);
  EXPECT_EQ(req_->Header.Method(), "DELETE");
  EXPECT_EQ(std::string(req_->Header.RequestURI()), "http://h/$[[raw]]");
  EXPECT_EQ(Body(), "");
  EXPECT_EQ(Header("X-A"), "");
  EXPECT_EQ(Header("X-PayLoad-Size"), "");
  EXPECT_EQ(Header("Authorization"), http::GetBasicAuthHeader("u", "pw"));
}

TEST_F(BuildTest, CredentialsOfTheItemComeBeforeTheDefault) {
  domain::LoaderConfig set = Prepared(R"(
requests:
  - request: {url: "http://h/", basic_auth: {username: own, password: a}}
  - request: {url: "http://h/", basic_auth: {username: "", password: ignored}}
  - request: {url: "http://h/"}
runner: {default_basic_auth: {username: dflt, password: b}}
)");
  Build(set, 0);
  EXPECT_EQ(Header("Authorization"), http::GetBasicAuthHeader("own", "a"));
  Build(set, 1);
  EXPECT_EQ(Header("Authorization"), http::GetBasicAuthHeader("dflt", "b"));
  domain::LoaderConfig none = Prepared("requests: [{request: {url: 'http://h/'}}]");
  Build(none, 0);
  EXPECT_EQ(Header("Authorization"), "");
}

// The full URI leaves user information out, so the builder turns it into the credentials;
// a URL's own (rendered, or parsed once and kept) replace those of the item.
TEST_F(BuildTest, UserInformationOfTheURLIsSentAsCredentials) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: pw, data: ["s3cr:et"]}]
requests:
  - request: {url: "http://me:pa:ss@h/a?q=1"}
  - request: {url: "http://you:$[[pw]]@h/b", basic_auth: {username: own, password: a}}
  - request: {url: "http://h/e/$[[pw]]"}
  - request: {url: "http://nopass@h/c"}
  - request: {url: "http://h/d"}
)");
  struct Case {
    size_t item;
    std::string user, password;  // user empty: no credentials
    std::string uri;
  };
  const Case cases[] = {{0, "me", "pa:ss", "http://h/a?q=1"},
                        {1, "you", "s3cr:et", "http://h/b"},
                        {2, "", "", "http://h/e/s3cr:et"},
                        {3, "nopass", "", "http://h/c"},
                        {4, "", "", "http://h/d"}};
  // Alone, and given the URLs parsed for every worker: the same credentials.
  const RequestBuilder::FixedURLs fixed = RequestBuilder::ParseFixedURLs(set);
  for (bool given : {false, true}) {
    RequestBuilder b(false, given ? &fixed : nullptr);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass builds from the kept URIs
      for (const Case& c : cases) {
        ASSERT_THAT(b.Prepare(set.requests[c.item], set.runner, util::MapStr(), *req_), IsOk());
        EXPECT_EQ(std::string(req_->Header.RequestURI()), c.uri);
        EXPECT_EQ(Header("Authorization"),
                  c.user.empty() ? "" : http::GetBasicAuthHeader(c.user, c.password))
            << c.uri << " pass " << pass << " given " << given;
      }
    }
  }
}

TEST_F(BuildTest, HeaderMapsInOrderWithTheirOwnTemplates) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: v, data: [tmpl]}]
requests:
  - request:
      url: "http://h/"
      headers: [{X-A: first, X-T: "$[[v]]"}, {X-A: second, X-T: plain}, {X-C: "$[[v]]-$"}]
)");
  Build(set, 0);
  EXPECT_EQ(Header("X-A"), "second");
  // The later map's plain value is sent, not the earlier map's template of that name.
  EXPECT_EQ(Header("X-T"), "plain");
  EXPECT_EQ(Header("X-C"), "tmpl-$");
}

// Names go out as the request's own Set would write them: normalised, or as written for an
// item that turns normalising off, however the items of one builder alternate.
TEST_F(BuildTest, HeaderNamesOnTheWireFollowEachItemsSwitch) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: v, data: [tmpl]}]
requests:
  - request: {url: "http://h/", headers: [{x-my-HEADER: a, x-t: "$[[v]]"}]}
  - request:
      url: "http://h/"
      headers: [{x-my-HEADER: a, x-t: "$[[v]]"}]
      disable_header_names_normalizing: true
)");
  const std::vector<std::string> normalised = {"X-My-Header: a\r\n",
                                               "X-T: tmpl\r\n",
                                               "Accept-Encoding: gzip\r\n",
                                               "Content-Encoding: gzip\r\n",
                                               "X-Payload-Compressed: true\r\n",
                                               "X-Payload-Size: "};
  const std::vector<std::string> as_written = {"x-my-HEADER: a\r\n",
                                               "x-t: tmpl\r\n",
                                               "Accept-Encoding: gzip\r\n",
                                               "content-encoding: gzip\r\n",
                                               "X-PayLoad-Compressed: true\r\n",
                                               "X-PayLoad-Size: "};
  RequestBuilder b(/*compress=*/true);
  for (size_t item : {0, 1, 0, 1}) {
    ASSERT_THAT(b.Prepare(set.requests[item], set.runner, util::MapStr(), *req_), IsOk());
    std::string block;
    req_->Header.AppendBytes(block);
    for (const std::string& line : item == 0 ? normalised : as_written) {
      EXPECT_NE(block.find(line), std::string::npos) << item << ": " << line << " in " << block;
    }
  }
}

// An item whose names go out as written and whose values hold no template prepares nothing:
// its maps' entries go out as they stand, a later map's value replacing an earlier one's. One
// name to normalise makes the item prepare every header, in the same order.
TEST_F(BuildTest, HeadersAsWrittenGoOutWithoutBeingPrepared) {
  domain::LoaderConfig set = Prepared(R"(
requests:
  - request: {url: "http://h/", headers: [{X-A: first, X-B: b}, {X-A: second}]}
  - request: {url: "http://h/", headers: [{X-A: first, x-b: b}, {X-A: second}]}
)");
  EXPECT_TRUE(set.requests[0].request->Prepared().headers.empty());
  EXPECT_EQ(set.requests[1].request->Prepared().headers.size(), 3u);
  for (size_t item : {0, 1}) {
    Build(set, item);
    std::string block;
    req_->Header.AppendBytes(block);
    for (const char* line : {"X-A: second\r\n", "X-B: b\r\n"}) {
      EXPECT_NE(block.find(line), std::string::npos) << item << ": " << line << " in " << block;
    }
    EXPECT_EQ(block.find("first"), std::string::npos) << item << ": " << block;
  }
}

TEST_F(BuildTest, RuntimeVariablesStayInTheRequestContext) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: sequence, name: seq}]
requests:
  - request:
      url: "http://h/$[[user.id]]/$[[user.name]]/$[[token]]"
      body: "$[[a.b]]|$[[line]]|"
      body_repeat_times: 2
      runtime_variables: {user.id: seq}
      runtime_body_line_variables: {a.b: seq, line: seq}
)");
  // The worker's context: a registered token and a nested map the runtime variable writes
  // into under a dotted key.
  util::MapStr worker{{"token", "t0"}, {"user", value::Map{{"name", "ann"}}}};
  Build(set, 0, false, worker);
  EXPECT_EQ(std::string(req_->Header.RequestURI()), "http://h/1/ann/t0");
  // Body-line keys are taken whole; "a.b" names no nested map.
  EXPECT_EQ(Body(), "2|3|4|5|");
  EXPECT_EQ(worker.String(), R"({"token":"t0","user":{"name":"ann"}})");
}

TEST_F(BuildTest, RunFailures) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: ctl, data: ["a"]}, {type: now_with_format, name: t}]
requests:
  - request: {url: "http://h/$[[ctl]]"}
  - request: {url: "http://h/", body: "$[[t]]"}
)");
  domain::Tables().lists["ctl"] = {"\x01"};  // a control byte makes the URL unparsable
  RequestBuilder b(false);
  util::MapStr ctx;
  // The parser's error names no URL: the failure names it, escaped.
  Error bad_url = b.Prepare(set.requests[0], set.runner, ctx, *req_);
  EXPECT_EQ(bad_url.Message(), "cannot parse the URL \"http://h/\\x01\": invalid uri");
  EXPECT_TRUE(Is(bad_url, http::kErrInvalidURI));
  EXPECT_EQ(b.Prepare(set.requests[1], set.runner, ctx, *req_).Message().substr(0, 26),
            "date format is not set, [{");
}

// A rendered URL is parsed once, into the request; what goes out is what a parse of its full
// URI on sending gives, where the parse is kept and where it is not.
TEST_F(BuildTest, ARenderedURLSendsWhatItsFullURIParsedOnSendingSends) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: u, data: ["x"]}]
requests:
  - request: {url: "$[[u]]"}
  - request: {url: "$[[u]]", headers: [{Host: "hh:82"}]}
runner: {default_endpoint: "https://ep:8443"}
)");
  domain::LoaderConfig no_endpoint = Prepared(R"(
variables: [{type: list, name: u, data: ["x"]}]
requests: [{request: {url: "$[[u]]", headers: [{Host: "hh:82"}]}}]
)");
  struct Case {
    std::string url;
    bool kept;  // the parse at building is the request's
    std::string host;
    bool creds = false;  // the URL names a user
  };
  const Case cases[] = {
      {"http://h/hello?i=7", true, "h"},
      {"HTTP://Me:pw@H.Example:8080/a?x=1#f", true, "h.example:8080", true},
      {"http://:pw@h/nouser", false, "h"},
      {"https://[fe80::1%25en0]:443/zone", false, "[fe80::1%en0]:443"},
      {"http://h/a/./b/../c?q=a b", false, "h"},
      {"http://h//x", false, "h"},
      {"http://h?q", false, "h"},
      {"//h/no-scheme", true, "h"},
      {"/rel?i=1", true, "ep:8443"},
      {"ftp://h/x", true, "h"},
  };
  std::unique_ptr<http::Request> again = domain::LoaderPool().AcquireRequest();
  RequestBuilder b(false);
  for (int round = 0; round < 2; ++round) {  // the second reuses every part
    for (const Case& c : cases) {
      for (size_t item : {0, 1}) {
        SCOPED_TRACE(c.url + " item " + std::to_string(item));
        domain::Tables().lists["u"] = {c.url};
        ASSERT_THAT(b.Prepare(set.requests[item], set.runner, util::MapStr(), *req_), IsOk());
        ASSERT_THAT(b.Prepare(set.requests[item], set.runner, util::MapStr(), *again), IsOk());
        // As building made it before: the full URI set, parsed at once only by the
        // credentials taken from it.
        again->SetRequestURI(std::string(again->Header.RequestURI()));
        if (c.creds) again->PhantomURI();
        // Not kept under a Host header but where the credentials parsed it anyway.
        EXPECT_EQ(req_->HasParsedURI(), c.kept && (item == 0 || c.creds));
        // As written before sending (the debug lines), then as the client sends it.
        EXPECT_EQ(req_->String(), again->String());
        EXPECT_EQ(req_->Host(), c.host);
        EXPECT_EQ(again->Host(), c.host);
        EXPECT_EQ(req_->String(), again->String());
        for (http::Request* r : {req_.get(), again.get()}) {
          r->PhantomURI().SetDisablePathNormalizing(true);
        }
        EXPECT_EQ(req_->PhantomURI().RequestURI(), again->PhantomURI().RequestURI());
        EXPECT_EQ(req_->PhantomURI().FullURI(), again->PhantomURI().FullURI());
        EXPECT_EQ(req_->IsTLS(), again->IsTLS());
        EXPECT_EQ(req_->PhantomURI().IsHTTPS(), again->PhantomURI().IsHTTPS());
        EXPECT_EQ(req_->PhantomURI().Username(), again->PhantomURI().Username());
        EXPECT_EQ(req_->PhantomURI().Password(), again->PhantomURI().Password());
      }
    }
  }
  // With no host anywhere the full URI is parsed on sending, as ever.
  domain::Tables().lists["u"] = {"/rel"};
  for (http::Request* r : {req_.get(), again.get()}) {
    ASSERT_THAT(b.Prepare(no_endpoint.requests[0], no_endpoint.runner, util::MapStr(), *r), IsOk());
  }
  EXPECT_FALSE(req_->HasParsedURI());
  again->SetRequestURI(std::string(again->Header.RequestURI()));
  EXPECT_EQ(req_->String(), again->String());
  EXPECT_EQ(req_->Host(), again->Host());
  domain::LoaderPool().ReleaseRequest(std::move(again));
}

// A rendered URL that does not parse fails with the parser's error every time, and the
// request takes the next item's URL as ever.
TEST_F(BuildTest, ARenderedURLThatDoesNotParseFailsEachTime) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: u, data: ["x"]}]
requests: [{request: {url: "$[[u]]"}}, {request: {url: "http://good/p"}}]
)");
  struct Case {
    std::string url, error;
  };
  const Case cases[] = {
      {"http://h/\x01", "invalid uri"},
      {"http://h%zz/x", "invalid URL escape \"%zz\""},
      {"http://[::1/x", "missing ']' in host"},
      {"http://h:8x/", "invalid port \":8x\" after host"},
      {"http://h\\/", "invalid character \"\\\\\" in host name"},
  };
  RequestBuilder b(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    domain::Tables().lists["u"] = {c.url};
    http::URI parser;
    ASSERT_EQ(parser.Parse("", c.url).Message(), c.error);
    for (int n = 0; n < 2; ++n) {
      Error err = b.Prepare(set.requests[0], set.runner, util::MapStr(), *req_);
      EXPECT_EQ(err.Message(),
                "cannot parse the URL " + format::Sprintf("%q", MaskURL(c.url)) + ": " + c.error);
    }
    ASSERT_THAT(b.Prepare(set.requests[1], set.runner, util::MapStr(), *req_), IsOk());
    EXPECT_EQ(req_->Host(), "good");
    EXPECT_EQ(req_->RequestURI(), "/p");
  }
}

// Renderings that differ only after the query's "?" follow each other into one request: each
// sends what a new builder makes of it in a new request, and one that does not parse fails
// as it does there.
TEST_F(BuildTest, RenderingsThatDifferInTheQueryOnlySendWhatANewRequestSends) {
  domain::LoaderConfig set = Prepared(R"(
variables: [{type: list, name: u, data: ["x"]}]
requests:
  - request: {url: "http://h:8080/p/q?i=$[[u]]"}
  - request: {url: "$[[u]]"}
)");
  struct Case {
    size_t item;
    std::string value;
    std::string error;  // empty: it parses
  };
  const Case cases[] = {
      {0, "1", ""},
      {0, "22", ""},
      {0, "3#frag", ""},
      {0, "4 5", ""},
      {0, "6?j=7", ""},
      {0, "\x01", "invalid uri"},
      {0, "8", ""},
      {0, "#\x7f", "invalid uri"},
      {0, "", ""},
      {1, "http://u:pw@h/a?x=1", ""},
      {1, "http://u:pw@h/a?x=2", ""},
      {1, "http://h/a?x=2", ""},
      {1, "http://g/a?x=2", ""},
      {1, "http://g/a?x=//h/b", ""},
      {1, "http://g/a#x?y=1", ""},
      {1, "http://g/a#x?y=2", ""},
  };
  RequestBuilder b(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + " " + c.value);
    domain::Tables().lists["u"] = {c.value};
    Error err = b.Prepare(set.requests[c.item], set.runner, util::MapStr(), *req_);
    auto fresh = std::make_unique<http::Request>();  // not pooled: it holds no earlier parse
    RequestBuilder nb(false);
    Error fresh_err = nb.Prepare(set.requests[c.item], set.runner, util::MapStr(), *fresh);
    EXPECT_EQ(err.Message(), fresh_err.Message());
    if (c.error.empty()) {
      EXPECT_THAT(err, IsOk());
    } else {
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    }
    if (!err) {
      EXPECT_EQ(req_->HasParsedURI(), fresh->HasParsedURI());
      EXPECT_EQ(req_->String(), fresh->String());
      EXPECT_EQ(req_->PhantomURI().FullURI(), fresh->PhantomURI().FullURI());
      EXPECT_EQ(req_->PhantomURI().Hash(), fresh->PhantomURI().Hash());
    }
  }
}

TEST_F(BuildTest, AnItemWithoutRequestLeavesTheRequestAsItWas) {
  domain::LoaderConfig set = Prepared(R"(
requests: [{request: {url: "http://h/kept", body: b}}, {sleep: {sleep_in_milli_seconds: 1}}]
)");
  Build(set, 0);
  Build(set, 1);
  EXPECT_EQ(std::string(req_->Header.RequestURI()), "http://h/kept");
  EXPECT_EQ(Body(), "b");
}

TEST_F(BuildTest, DebugModeLogsTheFinalRequestWithCredentialsMasked) {
  domain::LoaderConfig set = Prepared(R"(
requests:
  - request:
      method: GET
      url: "http://h/p"
      basic_auth: {username: u, password: hunter2}
      headers: [{X-Api-Key: k3y, X-Plain: visible}]
)");
  qx::testing::LogCapture logs(log::Level::kDebug);
  log::SetDebugSwitch(true);
  Build(set, 0);
  const std::string text = logs.Text();
  log::SetDebugSwitch(false);
  EXPECT_NE(text.find("final request url: GET http://h/p\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Plain: visible"), std::string::npos) << text;
  EXPECT_EQ(text.find("k3y"), std::string::npos) << text;
  EXPECT_EQ(text.find(http::GetBasicAuthHeader("u", "hunter2")), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: ******"), std::string::npos) << text;
}

}  // namespace
}  // namespace qx::loader
