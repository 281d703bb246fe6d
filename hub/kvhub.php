<?php
// kvhub.php: the hub of a Korvanta Net circle as a script for an ordinary PHP web host.
// It answers the same requests with the same answers as the kvhub server:
//
// GET kvhub.php?act=...
//   add&adpo=A      stores A; "status" yes (also when already listed), full when the list is
//                   at its bound
//   remove&adpo=A   removes A; "status" ok (also when it was not listed: nothing is left to
//                   remove)
//   scan            "status" ok and "nodes": the stored adpos, one per line, oldest first
//   port&adpo=A     connects to A with a 5-second time limit; "status" yes or no. Only the
//                   caller's own address may be tested ("status" denied otherwise), so the
//                   hub cannot be used to probe third parties; at most a few tests run at
//                   once ("status" busy beyond that)
//   address         "status" ok and "address": the address the request came from
// An unknown act, a malformed adpo or a malformed query gets 400 with "status" error, another
// method 405, a path below the script 404, a database that cannot be used 503.
//
// The list is kept in a database through PDO: by default an SQLite file "kvhub.sqlite" beside
// this script (its folder must be writable by the web server). Another database is chosen by
// the environment variables KVHUB_DSN, KVHUB_DB_USER and KVHUB_DB_PASSWORD or, when
// KVHUB_DSN is not set, by a file "config.php" beside this script that returns
//   array('dsn' => 'mysql:host=localhost;dbname=hub', 'user' => 'hub', 'password' => '...')
// The tables (kvhub_nodes, kvhub_sources, kvhub_lock, kvhub_port_tests) are created on first
// use.
//
// Runs on PHP 7.4 and later with the PDO driver of the chosen database; nothing else needed.

declare(strict_types=1);

const KVHUB_MAX_NODES = 1000;     // addresses listed at most
const KVHUB_MAX_PER_SOURCE = 16;  // of them added by one caller's address
const KVHUB_MAX_PORT_TESTS = 16;  // port tests running at once
const KVHUB_PORT_TEST_SECONDS = 5;
const KVHUB_MAX_TARGET = 2035;    // bytes of the request target (path and query)
// A port test still counted after this long was cut off (its PHP process ended early).
const KVHUB_PORT_TEST_STALE_SECONDS = 60;

// One tagged field: "482915marovelski/" + name, the value, "kelmaris7731/" + name.
function kvhub_tag(string $name, string $value): string
{
    return '482915marovelski/' . $name . $value . 'kelmaris7731/' . $name;
}

function kvhub_status(string $value): string
{
    return kvhub_tag('status', $value) . "\r\n";
}

// Sends the answer and ends the request.
function kvhub_answer(int $code, string $body): void
{
    http_response_code($code);
    ini_set('default_charset', '');
    header('Content-Type: text/plain');
    header('Cache-Control: no-store');
    if ($code === 405) {
        header('Allow: GET');
    }
    header('Content-Length: ' . strlen($body));
    echo $body;
    exit;
}

// A run of 1..$maxDigits decimal digits with a value of at most $maxValue.
function kvhub_is_number(string $text, int $maxDigits, int $maxValue): bool
{
    $length = strlen($text);
    if ($length === 0 || $length > $maxDigits || strspn($text, '0123456789') !== $length) {
        return false;
    }
    // Canonical form only: no leading zero ("0" itself apart), one spelling per address.
    if ($length > 1 && $text[0] === '0') {
        return false;
    }
    return (int) $text <= $maxValue;
}

// An adpo as the hub stores and lists it: four decimal numbers of at most 255 (one to three
// digits each) joined by dots, ":" and a decimal port from 1 to 65535 (at most five digits).
// No blanks, signs or other characters. Every rule about which adpos the hub takes is here.
function kvhub_is_adpo(string $text): bool
{
    $colon = strpos($text, ':');
    if ($colon === false) {
        return false;
    }
    $port = (string) substr($text, $colon + 1);
    if (!kvhub_is_number($port, 5, 65535) || (int) $port === 0) {
        return false;
    }
    $parts = explode('.', substr($text, 0, $colon));
    if (count($parts) !== 4) {
        return false;
    }
    foreach ($parts as $part) {
        if (!kvhub_is_number($part, 3, 255)) {
            return false;
        }
    }
    return true;
}

// Decodes "%XX" escapes and "+" (a blank); null when an escape is malformed or the result
// holds a control byte.
function kvhub_decode(string $text): ?string
{
    if (preg_match('/%(?![0-9A-Fa-f]{2})/', $text)) {
        return null;
    }
    $out = rawurldecode(str_replace('+', ' ', $text));
    if (preg_match('/[\x00-\x1F\x7F]/', $out)) {
        return null;
    }
    return $out;
}

// The raw query text as decoded name/value pairs in order; null when any part is malformed
// or the text holds a byte that a request target may not (only printable ASCII, no blanks).
// Read by hand rather than from $_GET, which keeps the last of repeated names, renames some
// and builds arrays from others.
function kvhub_parse_query(string $query): ?array
{
    if (preg_match('/[^\x21-\x7E]/', $query)) {
        return null;
    }
    $pairs = array();
    foreach (explode('&', $query) as $part) {
        if ($part === '') {
            continue;
        }
        $eq = strpos($part, '=');
        $name = kvhub_decode($eq === false ? $part : substr($part, 0, $eq));
        $value = kvhub_decode($eq === false ? '' : (string) substr($part, $eq + 1));
        if ($name === null || $value === null) {
            return null;
        }
        $pairs[] = array($name, $value);
    }
    return $pairs;
}

// The first value of a name in the parsed query, or null.
function kvhub_query_value(array $pairs, string $name): ?string
{
    foreach ($pairs as $pair) {
        if ($pair[0] === $name) {
            return $pair[1];
        }
    }
    return null;
}

// The caller's address; an IPv4 address reached over an IPv6 socket in its dotted form.
function kvhub_remote_address(): string
{
    $remote = isset($_SERVER['REMOTE_ADDR']) ? (string) $_SERVER['REMOTE_ADDR'] : '';
    $mapped = stripos($remote, '::ffff:') === 0 ? (string) substr($remote, 7) : '';
    if ($mapped !== '' && filter_var($mapped, FILTER_VALIDATE_IP, FILTER_FLAG_IPV4) !== false) {
        return $mapped;
    }
    return $remote;
}

function kvhub_settings(): array
{
    $dsn = getenv('KVHUB_DSN');
    if (is_string($dsn) && $dsn !== '') {
        $user = getenv('KVHUB_DB_USER');
        $password = getenv('KVHUB_DB_PASSWORD');
        return array(
            'dsn' => $dsn,
            'user' => is_string($user) && $user !== '' ? $user : null,
            'password' => is_string($password) ? $password : null,
        );
    }
    $file = __DIR__ . '/config.php';
    if (is_file($file)) {
        $config = include $file;
        if (!is_array($config) || !isset($config['dsn']) || !is_string($config['dsn'])) {
            throw new RuntimeException($file . ' does not return an array with a "dsn"');
        }
        $user = isset($config['user']) ? (string) $config['user'] : '';
        return array(
            'dsn' => $config['dsn'],
            'user' => $user !== '' ? $user : null,
            'password' => isset($config['password']) ? (string) $config['password'] : null,
        );
    }
    $dsn = 'sqlite:' . __DIR__ . '/kvhub.sqlite';
    return array('dsn' => $dsn, 'user' => null, 'password' => null);
}

// Opens the database and creates the tables the first time.
function kvhub_open(): PDO
{
    $settings = kvhub_settings();
    $db = new PDO($settings['dsn'], $settings['user'], $settings['password'], array(
        PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
        PDO::ATTR_TIMEOUT => 10,
    ));
    if ($db->getAttribute(PDO::ATTR_DRIVER_NAME) === 'sqlite') {
        // Requests that arrive together wait for each other's writes instead of failing.
        $db->exec('PRAGMA busy_timeout = 10000');
    }
    try {
        if ($db->query('SELECT n FROM kvhub_lock WHERE id = 1')->fetchColumn() !== false) {
            return $db;
        }
    } catch (PDOException $e) {
        // No tables yet.
    }
    // Column types that SQLite, MySQL and PostgreSQL all take. "seq" keeps the order in which
    // the adpos were added; the lock row serialises every change (see kvhub_write).
    $db->exec('CREATE TABLE IF NOT EXISTS kvhub_nodes (seq BIGINT NOT NULL PRIMARY KEY, '
        . 'adpo VARCHAR(32) NOT NULL UNIQUE)');
    $db->exec('CREATE TABLE IF NOT EXISTS kvhub_sources (adpo VARCHAR(32) NOT NULL PRIMARY KEY, '
        . 'source VARCHAR(64) NOT NULL)');
    $db->exec('CREATE TABLE IF NOT EXISTS kvhub_lock (id INTEGER NOT NULL PRIMARY KEY, '
        . 'n BIGINT NOT NULL)');
    $db->exec('CREATE TABLE IF NOT EXISTS kvhub_port_tests (token VARCHAR(32) NOT NULL '
        . 'PRIMARY KEY, started BIGINT NOT NULL)');
    try {
        $db->exec('INSERT INTO kvhub_lock (id, n) VALUES (1, 0)');
    } catch (PDOException $e) {
        // Another request created it at the same moment.
        if ($db->query('SELECT n FROM kvhub_lock WHERE id = 1')->fetchColumn() === false) {
            throw $e;
        }
    }
    return $db;
}

// Runs $work inside a transaction that first updates the lock row, so that changes from
// requests arriving together happen one after the other on every database: the bound on the
// list and the check for an adpo already listed always see the latest list. A transaction
// that the database gives up (deadlock, busy) is run again a few times.
function kvhub_write(PDO $db, callable $work)
{
    for ($attempt = 1;; ++$attempt) {
        try {
            $db->beginTransaction();
            $db->exec('UPDATE kvhub_lock SET n = n + 1 WHERE id = 1');
            $result = $work($db);
            $db->commit();
            return $result;
        } catch (PDOException $e) {
            if ($db->inTransaction()) {
                $db->rollBack();
            }
            $state = (string) $e->getCode();
            $retry = $state === '40001' || $state === '40P01' || $state === 'HY000';
            if (!$retry || $attempt >= 3) {
                throw $e;
            }
            usleep(50000 * $attempt);
        }
    }
}

function kvhub_scan(PDO $db): array
{
    return $db->query('SELECT adpo FROM kvhub_nodes ORDER BY seq')->fetchAll(PDO::FETCH_COLUMN);
}

// "yes" when the adpo is listed afterwards, "full" when the list is at its bound.
function kvhub_add(PDO $db, string $adpo, string $source): string
{
    return kvhub_write($db, function (PDO $db) use ($adpo, $source) {
        $find = $db->prepare('SELECT COUNT(*) FROM kvhub_nodes WHERE adpo = ?');
        $find->execute(array($adpo));
        if ((int) $find->fetchColumn() > 0) {
            return 'yes';
        }
        $row = $db->query('SELECT COUNT(*), MAX(seq) FROM kvhub_nodes')->fetch(PDO::FETCH_NUM);
        if ((int) $row[0] >= KVHUB_MAX_NODES) {
            return 'full';
        }
        // One caller cannot fill the list: the adpos it added that are still listed count.
        $mine = $db->prepare('SELECT COUNT(*) FROM kvhub_sources WHERE source = ?');
        $mine->execute(array($source));
        if ((int) $mine->fetchColumn() >= KVHUB_MAX_PER_SOURCE) {
            return 'full';
        }
        $insert = $db->prepare('INSERT INTO kvhub_nodes (seq, adpo) VALUES (?, ?)');
        $insert->execute(array((int) $row[1] + 1, $adpo));
        $db->prepare('DELETE FROM kvhub_sources WHERE adpo = ?')->execute(array($adpo));
        $db->prepare('INSERT INTO kvhub_sources (adpo, source) VALUES (?, ?)')
            ->execute(array($adpo, $source));
        return 'yes';
    });
}

function kvhub_remove(PDO $db, string $adpo): void
{
    kvhub_write($db, function (PDO $db) use ($adpo) {
        $db->prepare('DELETE FROM kvhub_nodes WHERE adpo = ?')->execute(array($adpo));
        $db->prepare('DELETE FROM kvhub_sources WHERE adpo = ?')->execute(array($adpo));
    });
}

// Counts a port test in; null when KVHUB_MAX_PORT_TESTS run already, else its token.
function kvhub_port_test_begin(PDO $db): ?string
{
    return kvhub_write($db, function (PDO $db) {
        $now = time();
        $db->prepare('DELETE FROM kvhub_port_tests WHERE started < ?')
            ->execute(array($now - KVHUB_PORT_TEST_STALE_SECONDS));
        $running = (int) $db->query('SELECT COUNT(*) FROM kvhub_port_tests')->fetchColumn();
        if ($running >= KVHUB_MAX_PORT_TESTS) {
            return null;
        }
        $token = bin2hex(random_bytes(16));
        $db->prepare('INSERT INTO kvhub_port_tests (token, started) VALUES (?, ?)')
            ->execute(array($token, $now));
        return $token;
    });
}

function kvhub_port_test_end(PDO $db, string $token): void
{
    $db->prepare('DELETE FROM kvhub_port_tests WHERE token = ?')->execute(array($token));
}

// True when a TCP connection to the adpo is accepted within KVHUB_PORT_TEST_SECONDS.
function kvhub_reachable(string $adpo): bool
{
    $colon = strpos($adpo, ':');
    $target = 'tcp://' . substr($adpo, 0, $colon) . ':' . (int) substr($adpo, $colon + 1);
    $errno = 0;
    $errstr = '';
    $socket = @stream_socket_client($target, $errno, $errstr, KVHUB_PORT_TEST_SECONDS);
    if ($socket === false) {
        return false;
    }
    fclose($socket);
    return true;
}

function kvhub_main(): void
{
    $method = isset($_SERVER['REQUEST_METHOD']) ? (string) $_SERVER['REQUEST_METHOD'] : '';
    if ($method !== 'GET') {
        kvhub_answer(405, kvhub_status('error'));
    }
    if (isset($_SERVER['PATH_INFO']) && $_SERVER['PATH_INFO'] !== '') {
        kvhub_answer(404, kvhub_status('error'));
    }
    // The same bound as kvhub's on the request line ("GET " + target + " HTTP/1.1").
    $target = isset($_SERVER['REQUEST_URI']) ? (string) $_SERVER['REQUEST_URI'] : '';
    if (strlen($target) > KVHUB_MAX_TARGET) {
        kvhub_answer(400, kvhub_status('error'));
    }
    $raw = isset($_SERVER['QUERY_STRING']) ? (string) $_SERVER['QUERY_STRING'] : '';
    $query = kvhub_parse_query($raw);
    if ($query === null) {
        kvhub_answer(400, kvhub_status('error'));
    }
    $act = (string) kvhub_query_value($query, 'act');
    $remote = kvhub_remote_address();

    if ($act === 'address') {
        kvhub_answer(200, kvhub_status('ok') . kvhub_tag('address', $remote) . "\r\n");
    }
    if ($act !== 'scan' && $act !== 'add' && $act !== 'remove' && $act !== 'port') {
        kvhub_answer(400, kvhub_status('error'));
    }
    $adpo = (string) kvhub_query_value($query, 'adpo');
    if ($act !== 'scan' && !kvhub_is_adpo($adpo)) {
        kvhub_answer(400, kvhub_status('error'));
    }
    if ($act === 'port' && substr($adpo, 0, (int) strpos($adpo, ':')) !== $remote) {
        kvhub_answer(200, kvhub_status('denied'));
    }

    try {
        $db = kvhub_open();
        if ($act === 'scan') {
            $nodes = '';
            foreach (kvhub_scan($db) as $node) {
                $nodes .= $node . "\r\n";
            }
            $body = kvhub_status('ok') . kvhub_tag('nodes', "\r\n" . $nodes) . "\r\n";
        } elseif ($act === 'add') {
            $body = kvhub_status(kvhub_add($db, $adpo, $remote));
        } elseif ($act === 'remove') {
            kvhub_remove($db, $adpo);
            $body = kvhub_status('ok');
        } else {
            $token = kvhub_port_test_begin($db);
            if ($token === null) {
                kvhub_answer(200, kvhub_status('busy'));
            }
            try {
                $reachable = kvhub_reachable($adpo);
            } finally {
                kvhub_port_test_end($db, $token);
            }
            $body = kvhub_status($reachable ? 'yes' : 'no');
        }
    } catch (Throwable $e) {
        error_log('kvhub.php: ' . $act . ': ' . $e->getMessage());
        kvhub_answer(503, kvhub_status('error'));
    }
    kvhub_answer(200, $body);
}

ini_set('display_errors', '0');
// The answer carries its own Content-Length: the body must go out as it is.
ini_set('zlib.output_compression', '0');
kvhub_main();
