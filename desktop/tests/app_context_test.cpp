/*
 * Checks how asset addresses become paths, how paths become content types and stored bytes, which
 * addresses the view may navigate to, and what the built context holds. The store test needs an
 * asset set with a tiny index page and a stylesheet whose name contains a space.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_context.hpp"

namespace velunda_plenko_lib {
namespace {

TEST(ContentTypes, ByExtensionAnyCase) {
  // The last two rows pin the fallback type: a name without a dot, and a dot that occurs only in a
  // directory name. The upper-case HTML row covers the case-insensitive match.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-GIIe7Zrd.js", "text/javascript"},
      {"/assets/index-DPpZaoqN.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/inter-latin-wght-normal.woff2", "font/woff2"},
      {"/assets/wx-icons.woff", "font/woff"},
      {"/manual/user_manual_en.HTML", "text/html"},
      {"/a.png", "image/png"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetPaths, OnlyOurOriginWithoutQueryOrFragment) {
  EXPECT_EQ(asset_path_of("app://localhost/index.html"), "/index.html");
  // A bare slash stands for the index page, while the same address without any slash, checked
  // last, has no path at all.
  EXPECT_EQ(asset_path_of("app://localhost/"), "/index.html");
  EXPECT_EQ(asset_path_of("app://localhost/assets/a.js?v=1#x"), "/assets/a.js");
  EXPECT_EQ(asset_path_of("app://localhost/assets/two%20words.css"), "/assets/two words.css");
  // An escaped slash would name another file than the address shows.
  EXPECT_EQ(asset_path_of("app://localhost/assets%2Fa.js"), std::nullopt);
  // Here the escaped slash sits in the host part, which then no longer equals the expected host.
  EXPECT_EQ(asset_path_of("app://localhost%2F/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_of("app://otherhost/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_of("https://localhost/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_of("app://localhost"), std::nullopt);
}

TEST(AssetStore, ExactPathLookupOnlyInsideTheWebAssets) {
  AssetStore store;
  ASSERT_TRUE(store.complete());
  auto index = store.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  // The text is built from pointer and size, because the bytes carry their own length and need not
  // end in a zero.
  EXPECT_EQ(std::string(static_cast<const char*>(g_bytes_get_data(index->bytes, nullptr)),
                        g_bytes_get_size(index->bytes)),
            "<!doctype html><title>t</title>");
  // The lookup hands its caller a reference to the bytes, which is released here after the last
  // use.
  g_bytes_unref(index->bytes);

  auto blank = store.get("/assets/two words.css");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->content_type, "text/css");
  g_bytes_unref(blank->bytes);

  // Paths are matched as written, without normalising. "/assets/../index.html" would resolve to
  // the stored index page, yet it must miss, as must a different case, a doubled slash or a
  // missing leading slash.
  for (const char* miss :
       {"/missing.js", "/index.htm", "/INDEX.html", "index.html", "", "/assets/",
        "/assets//app-1234.js", "/./index.html", "/../app/secret.txt", "/assets/../index.html"}) {
    EXPECT_FALSE(store.get(miss)) << miss;
  }
}

TEST(Navigation, OurPagesBlankFramesAndTheNewsPageOnly) {
  for (const char* ok : {"app://localhost/index.html", "app://localhost/manual/user_manual_de.html",
                         "about:blank", "about:srcdoc", "https://www.korvane.com",
                         "https://www.korvane.com/", "https://www.korvane.com/2026?x#y"}) {
    EXPECT_TRUE(navigation_allowed(ok)) << ok;
  }
  // Two of these put the permitted host at the front of a longer host name or before an @ sign, so
  // a plain prefix comparison would accept them. The empty address is refused too.
  for (const char* refused :
       {"https://example.com/", "http://news.korvane.com/", "https://www.korvane.com.evil.net/",
        "https://www.korvane.com@evil.net/", "file:///etc/passwd", "app://other/index.html",
        "javascript:alert(1)", "data:text/html,x", ""}) {
    EXPECT_FALSE(navigation_allowed(refused)) << refused;
  }
}

TEST(Context, BuildsWithTheProductsConfiguration) {
  auto context = build_context();
  // The assertion stops the test on failure, so the context is not dereferenced without a value.
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.product_name, "Velunda Plenko");
  EXPECT_EQ(context->config.window.label, "main");
  EXPECT_EQ(context->config.window.title, "Plenko");
  EXPECT_EQ(context->config.window.min_width, 1280);
  EXPECT_EQ(context->config.window.min_height, 800);
}

}  // namespace
}  // namespace velunda_plenko_lib
