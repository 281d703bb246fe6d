<?php
// Copy to config.php beside kvhub.php to keep the hub's list in another database than the
// SQLite file "kvhub.sqlite" beside the script. Any PDO data source name works; the tables
// are created on first use. The environment variables KVHUB_DSN, KVHUB_DB_USER and
// KVHUB_DB_PASSWORD, when KVHUB_DSN is set, take the place of this file.
return array(
    // An SQLite file outside the web root (the web server must be able to write its folder):
    'dsn' => 'sqlite:/home/me/kvhub-data/kvhub.sqlite',
    // MySQL or MariaDB:
    // 'dsn' => 'mysql:host=localhost;dbname=kvhub;charset=utf8mb4',
    // PostgreSQL:
    // 'dsn' => 'pgsql:host=localhost;dbname=kvhub',
    'user' => '',
    'password' => '',
);
