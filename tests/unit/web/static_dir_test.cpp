/*
 * Checks what web::StaticDir answers for files, listings and redirects, and which requests it
 * declines. Each test gets a fresh tree under /tmp, removed afterwards, with decoys beside the
 * served folder. Get builds a new StaticDir and hands it a request made in memory, so no server or
 * socket takes part.
 */
#include "web/static_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class StaticDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array, not
    // a pointer to a literal.
    char t[] = "/tmp/static_dir_test.XXXXXX";
    root_ = mkdtemp(t);
    fs::create_directories(root_ + "/swagger/sub/deeper");
    // Its path begins with the same text as the served folder, so a bare string-prefix comparison
    // would accept it.
    fs::create_directories(root_ + "/swagger-old");
    Write("swagger/swagger.json", R"({"swagger":"2.0"})");
    Write("swagger/sub/a b.yaml", "a: 1\n");
    Write("swagger/sub/<x>.txt", "x\n");
    Write("swagger-old/secret", "sibling\n");
    Write("outside", "outside\n");
    fs::create_symlink(root_ + "/outside", root_ + "/swagger/link");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + "/" + rel) << text;
  }

  // Serves one GET; nullopt when the request is left to routing.
  std::optional<web::Response> Get(const std::string& path, const std::string& method = "GET") {
    web::StaticDir dir("/swagger", root_ + "/swagger", /*listings=*/true);
    web::Request req;
    req.method = method;
    req.path = path;
    req.target = path;
    web::Response resp;
    if (!dir.Serve(req, resp)) return std::nullopt;
    return resp;
  }

  std::string root_;
};

TEST_F(StaticDirTest, FilesListingsAndTheDirectoryRedirect) {
  auto r = Get("/swagger/swagger.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_type, "application/json");
  EXPECT_EQ(r->body, R"({"swagger":"2.0"})");

  r = Get("/swagger/sub/a%20b.yaml", "HEAD");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "a: 1\n");  // the server leaves the body out of a HEAD answer

  r = Get("/swagger/sub/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
  // The order expected is by byte: < (0x3C) comes before a. A name is percent-encoded in the href
  // but HTML-escaped in the text.
  EXPECT_EQ(r->body,
            "<pre>\n<a href=\"%3Cx%3E.txt\">&lt;x&gt;.txt</a>\n"
            "<a href=\"a%20b.yaml\">a b.yaml</a>\n<a href=\"deeper/\">deeper/</a>\n</pre>\n");

  // A browser would read a Location of //swagger/sub/ as a host called swagger, so both spellings
  // must redirect to the single-slash form.
  for (const char* p : {"/swagger/sub", "//swagger/sub"}) {
    r = Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 301) << p;
    bool found = false;
    for (const auto& [k, v] : r->headers) {
      if (k == "Location") {
        found = true;
        EXPECT_EQ(v, "/swagger/sub/") << p;
      }
    }
    EXPECT_TRUE(found) << p;
  }

  Write("swagger/sub/index.html", "<h1>docs</h1>");
  r = Get("/swagger/sub/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<h1>docs</h1>");
}

// The prefix check had no trailing separator, so "/swagger/../swagger-old/x"
// read a sibling folder.
TEST_F(StaticDirTest, NothingOutsideTheDirectoryIsServed) {
  // Some of these would name the real swagger.json once cleaned up, such as
  // /swagger/./swagger.json; they must be declined, not normalised.
  for (const char* path : {
           "/swagger/../swagger-old/secret",
           "/swagger/%2e%2e/swagger-old/secret",
           "/swagger/..%2fswagger-old%2fsecret",
           "/swagger/sub/../../outside",
           "/swagger-old/secret",
           "/swaggerx/secret",
           "/swagger/link",  // a symbolic link leading out
           "/swagger/./swagger.json",
           "/swagger//swagger.json",
           "/swagger/swagger.json%00.png",
           "/swagger/missing.json",
           "/other/swagger/swagger.json",
       }) {
    EXPECT_FALSE(Get(path).has_value()) << path;
  }
  // GET answers this same path with 200, so the method alone decides here.
  EXPECT_FALSE(Get("/swagger/swagger.json", "POST").has_value());
}

}  // namespace
