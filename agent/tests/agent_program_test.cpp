/*
 * The agent program on loopback: it answers a Get that the client library
 * answers itself, stays silent for a wrong community, ends with status 0 on
 * SIGTERM, and refuses a bad port or a port in use with status 1; and the
 * standard SNMPv1 clients snmpget and snmpset against it, for what needs no
 * driver.  Every wait is for an event (a datagram, the child's exit) with a
 * generous bound, except the clients' own time-out for the wrong community.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int BOUND_MS = 20000;

/* A Get of command 1 (MANAGEMENT_SHIM_VERSION) with a one-byte request id,
 * for the default prefix; the community's last byte as given. */
bytes shim_version_get(std::uint8_t id, std::uint8_t community_last = 'c')
{
	return {0x30, 0x2C, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',
		community_last, 0xA0, 0x1F, 0x02, 0x01, id,   0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
		0x30, 0x14, 0x30, 0x12, 0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xFD, 0x00, 0x39,
		0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
}

/* A UDP port that was free a moment ago. */
int free_port()
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
	socklen_t len = sizeof a;
	getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
	close(s);
	return ntohs(a.sin_port);
}

class agent_process {
public:
	explicit agent_process(const std::string &port_arg)
	{
		int err[2];
		EXPECT_EQ(pipe(err), 0);
		pid_ = fork();
		if (pid_ == 0) {
			dup2(err[1], STDERR_FILENO);
			close(err[0]);
			unsetenv("VKAGENT_PORT");
			unsetenv("VKAGENT_COMMUNITY");
			unsetenv("VKAGENT_ENTERPRISE");
			execl(AGENT_PROGRAM, "agent", port_arg.c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
		close(err[1]);
		stderr_ = err[0];
		pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
	}
	~agent_process()
	{
		if (pid_ > 0 && status_ < 0) {
			kill(pid_, SIGKILL);
			wait_exit();
		}
		close(pidfd_);
		close(stderr_);
	}
	agent_process(const agent_process &) = delete;
	agent_process &operator=(const agent_process &) = delete;

	void terminate() { kill(pid_, SIGTERM); }

	/* Whether the program has ended (without reaping it). */
	bool ended() const
	{
		pollfd p{pidfd_, POLLIN, 0};
		return poll(&p, 1, 0) == 1;
	}

	/* The exit status, or -1 when the program did not end within the bound. */
	int wait_exit()
	{
		pollfd p{pidfd_, POLLIN, 0};
		if (poll(&p, 1, BOUND_MS) != 1)
			return -1;
		int st = 0;
		waitpid(pid_, &st, 0);
		status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
		return status_;
	}

	/* What the program wrote to standard error (after it ended). */
	std::string messages()
	{
		std::string out;
		char buf[512];
		ssize_t n;
		while ((n = read(stderr_, buf, sizeof buf)) > 0)
			out.append(buf, static_cast<std::size_t>(n));
		return out;
	}

private:
	pid_t pid_ = -1;
	int pidfd_ = -1;
	int stderr_ = -1;
	int status_ = -1;
};

class console {
public:
	explicit console(int port) : sock_(socket(AF_INET, SOCK_DGRAM, 0))
	{
		to_.sin_family = AF_INET;
		to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		to_.sin_port = htons(static_cast<std::uint16_t>(port));
	}
	~console() { close(sock_); }
	console(const console &) = delete;
	console &operator=(const console &) = delete;

	void send(const bytes &d)
	{
		sendto(sock_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_);
	}

	/* The next reply, or empty when none came within ms. */
	bytes receive(int ms)
	{
		pollfd p{sock_, POLLIN, 0};
		if (poll(&p, 1, ms) != 1)
			return {};
		bytes b(8192);
		ssize_t n = recv(sock_, b.data(), b.size(), 0);
		b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
		return b;
	}

	/* Sends the Get until the agent answers (it may still be binding), or
	 * until it has ended. */
	bytes first_answer(const bytes &d, const agent_process &agent)
	{
		for (int waited = 0; waited < BOUND_MS && !agent.ended(); waited += 100) {
			send(d);
			bytes r = receive(100);
			if (!r.empty())
				return r;
		}
		return {};
	}

private:
	int sock_;
	sockaddr_in to_{};
};

/* An agent that answers on a port that was free; another port is tried when
 * the one picked was taken in the meantime.  nullptr when none answers. */
std::unique_ptr<agent_process> start_agent(int *port)
{
	for (int attempt = 0; attempt < 5; ++attempt) {
		*port = free_port();
		auto agent = std::make_unique<agent_process>(std::to_string(*port));
		console c(*port);
		if (!c.first_answer(shim_version_get(1), *agent).empty())
			return agent;
	}
	return nullptr;
}

const std::string shim_text = "[MESSAGE=\"MANAGEMENT_SHIM_VERSION\" VERSION=\"2\"]";

TEST(AgentProgram, AnswersOnLoopbackAndEndsOnSigterm)
{
	int port = 0;
	const std::unique_ptr<agent_process> agent = start_agent(&port);
	ASSERT_NE(agent, nullptr) << "no answer from the agent";
	console c(port);
	const bytes first = c.first_answer(shim_version_get(1), *agent);
	ASSERT_FALSE(first.empty());
	EXPECT_EQ(std::string(first.end() - static_cast<long>(shim_text.size()), first.end()), shim_text);

	/* A wrong community is not answered, the right one after it is; answers
	 * to the repeated first Get (id 1) may still be queued. */
	c.send(shim_version_get(0x51, 'x'));
	c.send(shim_version_get(0x52));
	bytes r;
	do
		r = c.receive(BOUND_MS);
	while (r.size() > 21 && r[21] == 1);
	ASSERT_GT(r.size(), 21u);
	EXPECT_EQ(r[21], 0x52) << "the first other reply answers the right community";

	agent->terminate();
	EXPECT_EQ(agent->wait_exit(), 0);
}

TEST(AgentProgram, RefusesBadPortAndPortInUse)
{
	{
		agent_process bad("0");
		EXPECT_EQ(bad.wait_exit(), 1);
		EXPECT_NE(bad.messages().find("[ BXMA ] bad UDP port \"0\""), std::string::npos);
	}
	int holder = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_ANY);
	ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
	socklen_t len = sizeof a;
	getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
	agent_process busy(std::to_string(ntohs(a.sin_port)));
	EXPECT_EQ(busy.wait_exit(), 1);
	EXPECT_NE(busy.messages().find("[ BXMA ] bind call failed 98\n"), std::string::npos);
	close(holder);
}

/* Output (standard output and error) and exit status of a shell command. */
struct run_result {
	std::string output;
	int status;
};

run_result run(const std::string &command)
{
	run_result r{"", -1};
	FILE *p = popen((command + " 2>&1").c_str(), "r");
	if (p == nullptr)
		return r;
	char buf[512];
	std::size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		r.output.append(buf, n);
	const int st = pclose(p);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return r;
}

class StandardClients : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (run("command -v snmpget snmpset").status != 0)
			GTEST_SKIP() << "snmpget and snmpset are not installed";
		agent_ = start_agent(&port_);
		ASSERT_NE(agent_, nullptr) << "no answer from the agent";
	}
	void TearDown() override
	{
		if (agent_ != nullptr) {
			agent_->terminate();
			EXPECT_EQ(agent_->wait_exit(), 0);
		}
	}

	/* One client call: tool, community, identifier after the prefix, and the rest. */
	run_result client(const char *tool, const char *community, const std::string &sub,
			  const std::string &rest = "", int timeout = 10)
	{
		return run(std::string(tool) + " -v1 -r 0 -t " + std::to_string(timeout) + " -c " +
			   community + " 127.0.0.1:" + std::to_string(port_) +
			   " 1.3.6.1.4.1.16000.57.2.1." + sub + rest);
	}

	int port_ = 0;
	std::unique_ptr<agent_process> agent_;
};

TEST_F(StandardClients, GetPrintsTheElementText)
{
	const run_result r = client("snmpget -Oqv", "public", "1.1.1.0");
	EXPECT_EQ(r.status, 0) << r.output;
	EXPECT_EQ(r.output, "\"[MESSAGE=\\\"MANAGEMENT_SHIM_VERSION\\\" VERSION=\\\"2\\\"]\"\n");
	const run_result info = client("snmpget -Oqv", "public", "0");
	EXPECT_EQ(info.status, 0) << info.output;
	EXPECT_EQ(info.output.rfind("\"[MESSAGE=\\\"AGENT_INFORMATION\\\"", 0), 0u) << info.output;
}

TEST_F(StandardClients, ErrorStatusesWhereTheyBelong)
{
	const run_result unknown_get = client("snmpget", "public", "99.1.1.0");
	EXPECT_NE(unknown_get.status, 0);
	EXPECT_NE(unknown_get.output.find("(noSuchName)"), std::string::npos) << unknown_get.output;

	const run_result missing = client("snmpset", "public", "23.1.0.2", " s 'HANGUP=\"1\"'");
	EXPECT_NE(missing.status, 0);
	EXPECT_NE(missing.output.find("(genError)"), std::string::npos) << missing.output;

	const run_result unknown_set = client("snmpset", "public", "5.1.0.2", " s 'X=\"1\"'");
	EXPECT_NE(unknown_set.status, 0);
	EXPECT_NE(unknown_set.output.find("(badValue)"), std::string::npos) << unknown_set.output;
}

TEST_F(StandardClients, NoAnswerForAWrongCommunity)
{
	const run_result r = client("snmpget", "privat", "1.1.1.0", "", 1);
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.output.find("Timeout: No Response"), std::string::npos) << r.output;
}

} // namespace
