-- Tables the server itself relies on. Loaded into an empty database; no
-- CREATE DATABASE or USE here, the loader chooses the database.

-- The catalogue of named statements: clients name a statement, never send SQL.
-- sqlstr holds "?" per parameter, in the order of the comma-separated names in
-- params; it may hold neither "|" nor ";".
CREATE TABLE IF NOT EXISTS apisql (
  id      INT NOT NULL AUTO_INCREMENT,
  sqlname VARCHAR(100) NOT NULL,
  sqlstr  TEXT NOT NULL,
  params  VARCHAR(1000) NULL,
  ENABLE  TINYINT NOT NULL DEFAULT 1,
  remark  VARCHAR(255) NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_apisql_sqlname (sqlname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Database error texts and the messages operators show instead. Unknown
-- errors are added with msg = err, for operators to reword later.
CREATE TABLE IF NOT EXISTS err_msg (
  id  INT NOT NULL AUTO_INCREMENT,
  err VARCHAR(255) NOT NULL,
  msg VARCHAR(255) NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_err_msg_err (err)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
