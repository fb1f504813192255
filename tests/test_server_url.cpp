// Server URLs: a password in one is refused with where it goes instead, and never shown.

#include <gtest/gtest.h>

#include "platform/server_url.h"
#include "tests/case_names.h"

namespace heatbench {
namespace {

struct UrlCase {
    std::string name, url;
    bool usable;
    std::string shown;    // as a message shows it
    std::string refusal;  // a piece of the refusal's text
};

class ServerUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ServerUrl, IsTakenOrRefusedAndShownWithoutAPassword) {
    const UrlCase& c = GetParam();
    const auto why = whyServerUrlUnusable(c.url);
    EXPECT_EQ(!why.has_value(), c.usable) << why.value_or("");
    if (why) {
        EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
        EXPECT_EQ(why->find("s3cret"), std::string::npos) << *why;
    }
    EXPECT_EQ(shownServerUrl(c.url), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerUrl,
    testing::Values(
        UrlCase{"UserAndHost", "postgresql://lab@db.lab:5432/archive", true,
                "postgresql://lab@db.lab:5432/archive", ""},
        UrlCase{"ShortScheme", "postgres://db.lab/archive", true, "postgres://db.lab/archive", ""},
        UrlCase{"PasswordInUserPart", "postgresql://lab:s3cret@db.lab/archive", false,
                "postgresql://lab@db.lab/archive", "PGPASSFILE"},
        UrlCase{"EmptyPassword", "postgresql://lab:@db.lab/archive", false,
                "postgresql://lab@db.lab/archive", "PGPASSWORD"},
        UrlCase{"PasswordAsOption", "postgresql://lab@db.lab/archive?password=s3cret", false,
                "postgresql://lab@db.lab/archive", "~/.pgpass"},
        UrlCase{"SchemeInCapitals", "POSTGRESQL://lab:s3cret@db.lab/archive", false,
                "POSTGRESQL://lab@db.lab/archive", "PGPASSFILE"},
        UrlCase{"ShortSchemeMixedCase", "Postgres://lab@db.lab/archive", true,
                "Postgres://lab@db.lab/archive", ""},
        UrlCase{"PasswordOptionInCapitals", "postgresql://lab@db.lab/archive?PASSWORD=s3cret",
                false, "postgresql://lab@db.lab/archive", "PGPASSWORD"},
        UrlCase{"NoHost", "postgresql:///archive", false, "postgresql:///archive", "no host"},
        UrlCase{"NoServer", "/var/lib/archive.sqlite", false, "/var/lib/archive.sqlite",
                "no server address"}),
    [](const auto& row) { return row.param.name; });

struct TargetCase {
    std::string name, target, shown;
};

class ShownTarget : public testing::TestWithParam<TargetCase> {};

// A file path that only looks like a URL is a file name to the bench, and its messages
// show it without the secret all the same.
TEST_P(ShownTarget, ShowsNoPassword) {
    const TargetCase& c = GetParam();
    EXPECT_EQ(shownTarget(c.target), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownTarget,
    testing::Values(
        TargetCase{"PlainFile", "/srv/lab/archive.sqlite", "/srv/lab/archive.sqlite"},
        TargetCase{"AtAndColonWithoutScheme", "/srv/notes:v2@home.sqlite",
                   "/srv/notes:v2@home.sqlite"},
        TargetCase{"ServerUrl", "postgresql://lab:s3cret@db/a", "postgresql://lab@db/a"},
        TargetCase{"OtherScheme", "mysql://lab:s3cret@db/a", "mysql://lab@db/a"},
        TargetCase{"SchemeMisspelt", "postgresq://lab:s3cret@db/a", "postgresq://lab@db/a"},
        TargetCase{"JoinedToAFolder", "/home/lab/mysql:/lab:s3cret@db/a",
                   "/home/lab/mysql:/lab@db/a"},
        TargetCase{"UserWithoutPassword", "mysql://lab@db/a", "mysql://lab@db/a"},
        TargetCase{"PasswordOption", "mysql://lab@db/a?sslmode=require&password=s3cret",
                   "mysql://lab@db/a?sslmode=require"}),
    [](const auto& row) { return row.param.name; });

TEST(ServerUrlText, APasswordQuotedInAnErrorIsBlanked) {
    const std::string url = "postgresql://lab:s3cret@db.lab/archive";
    EXPECT_EQ(withoutUrlPassword("password=s3cret refused (s3cret)", url),
              "password=*** refused (***)");
    EXPECT_EQ(withoutUrlPassword("a*b", "postgresql://lab:*@h/d"), "a***b");
    EXPECT_EQ(withoutUrlPassword("unchanged", "postgresql://lab@h/d"), "unchanged");
    EXPECT_EQ(withoutUrlPassword("(s3cret)", "POSTGRES://lab:s3cret@h/d"), "(***)");
}

}  // namespace
}  // namespace heatbench
