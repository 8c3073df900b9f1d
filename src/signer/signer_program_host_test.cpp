// The built signer program, started as the terminal starts it: requests on
// its standard input, one reply line each on its standard output, nothing on
// standard error, no file written, exit code 0 when its input ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "signer/lighter_tx.h"
#include "signer/signer_loop.h"
#include "signer_vectors.h"

namespace {

// The exit code stays -1 when no pipe could be made or when a signal ended the program, so neither
// can pass for a normal exit with 0.
struct SignerRun {
    std::string out, err;
    int exitCode = -1;
};

// Reads until `read` returns 0, which happens only once every write end of the pipe is closed, or
// until it fails.
std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, std::size_t(n));
    return s;
}

// Starts the program in `dir`, writes `input`, closes its input and waits.
SignerRun runSigner(const std::string& input, const std::filesystem::path& dir) {
    int in[2], out[2], err[2];
    SignerRun r;
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    // The child puts its pipe ends on descriptors 0, 1 and 2 and then closes all six originals. If
    // it kept its copy of `in[1]`, its own input would never end and the final wait would hang.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // A file written under a relative name lands in `dir`, where the test looks for it. The
        // program's path is also resolved after this step, so a relative path would be looked up
        // there.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(VD_SIGNER_PROGRAM, VD_SIGNER_PROGRAM, static_cast<char*>(nullptr));
        // `_exit` leaves without flushing the output buffers copied from the test process or
        // running its exit handlers. Codes 126 and 127 tell a failed chdir from a failed start.
        _exit(127);
    }
    // The parent has to drop its copies of the child's ends, or the reads below would wait for a
    // writer that is the parent itself.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A pipe may take only part of the data, so the loop goes on from where the last write
    // stopped. Nothing is read until all input is written, so the replies must fit in the pipe's
    // buffer meanwhile.
    for (std::size_t at = 0; at < input.size();) {
        const ssize_t n = write(in[1], input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += std::size_t(n);
    }
    close(in[1]);
    r.out = readAll(out[0]);
    r.err = readAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Returns only lines closed by a line feed: "a\nb\n" gives "a" and "b" and ends with `at` equal to
// the size 4. A last piece without a line feed is reported as a failure.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t lf; (lf = s.find('\n', at)) != std::string::npos; at = lf + 1) out.push_back(s.substr(at, lf - at));
    EXPECT_EQ(at, s.size()) << "the output ends in the middle of a line";
    return out;
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // `mkdtemp` writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/vd-signer-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(SignerProgram, AnswersEachLineOnItsPipesAndWritesNothingElse) {
    TempDir dir;
    // First the key comes from the program itself.
    const SignerRun first = runSigner("{\"op\":\"gen\"}\n", dir.path);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto genLines = lines(first.out);
    ASSERT_EQ(genLines.size(), 1u);
    const J gen = J::parse(genLines[0]);
    const std::string key = gen.get("str").str();
    ASSERT_TRUE(signerReadKey(key).has_value()) << genLines[0];

    // One session gets five lines: an "init", an order, a cut object, a cancel ending in a
    // carriage return and line feed, and an "auth" without any line end. The error in the middle
    // must not cost the session its identity.
    const std::string input =
        "{\"op\":\"init\",\"key\":\"" + key + "\",\"account\":12,\"apiKey\":3,\"chain\":304}\n" +
        R"({"op":"order","market":1,"coi":5,"base":10,"price":2000,"ask":1,"type":0,"tif":1,"reduce":0,"trigger":0,"expiry":-1,"nonce":6})" +
        "\n{\"op\":\n" + R"({"op":"cancel","market":1,"index":5,"nonce":7})" + "\r\n" + R"({"op":"auth","deadline":1777000000})";
    const SignerRun r = runSigner(input, dir.path);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), 5u) << r.out;
    std::vector<J> replies;
    for (const std::string& l : got) {
        replies.push_back(J::parse(l));
        EXPECT_EQ(replies.back().kind, J::objKind) << l;
        // Looks for the first 40 digits after "0x", so that a key repeated without its prefix, or
        // only by half, is found too.
        EXPECT_EQ(l.find(key.substr(2, 40)), std::string::npos) << "a reply carries the key";
    }
    EXPECT_EQ(got[0], "{}");
    EXPECT_EQ(replies[1].get("txType").int64(), txTypeCreateOrder);
    EXPECT_FALSE(replies[2].get("err").str().empty());
    EXPECT_EQ(replies[3].get("txType").int64(), txTypeCancelOrder);
    const std::string token = replies[4].get("str").str();
    EXPECT_EQ(token.rfind("1777000000:12:3:", 0), 0u) << token;

    // The order's signature is the generated key's.
    const J info = J::parse(replies[1].get("txInfo").str());
    CreateOrderTx t;
    // The program runs on the real clock, so the expiry is taken from the reply and the digest is
    // built around it.
    t.head = TxHeader{12, 3, info.get("ExpiredAt").int64(), 6};
    t.marketIndex = 1;
    t.clientOrderIndex = 5;
    t.baseAmount = 10;
    t.price = 2000;
    t.isAsk = 1;
    t.timeInForce = 1;
    t.orderExpiryMs = info.get("OrderExpiry").int64();
    // Both times come from one clock reading, so their difference is fixed whatever the time is:
    // 2419200000 - 599000 = 2418601000.
    EXPECT_EQ(t.orderExpiryMs - t.head.expiredAtMs, signerOrderRestMs - signerTxLifetimeMs);
    const auto digest = txDigest(304, t);
    ASSERT_TRUE(digest.has_value());
    const Gf5 pub = schnorrPublicKey(*signerReadKey(key));
    EXPECT_TRUE(schnorrVerify(pub, *digest, signervectors::splitSig(replies[1].get("txInfo").str()).sig));
    const Bytes sig = hexBytes(token.substr(token.size() - 160));
    ASSERT_EQ(sig.size(), 80u);
    SchnorrSig authSig{};
    std::copy(sig.begin(), sig.end(), authSig.begin());
    EXPECT_TRUE(schnorrVerify(pub, authTokenDigest("1777000000:12:3"), authSig));
    EXPECT_EQ(replies[1].get("txInfo").str().rfind("{\"AccountIndex\":12,\"ApiKeyIndex\":3,\"MarketIndex\":1,", 0), 0u);

    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "the program wrote a file";
}

}  // namespace
