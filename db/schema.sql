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

-- Users of the browser front end; password holds the lower-case hexadecimal
-- MD5 digest of the password.
CREATE TABLE IF NOT EXISTS `user` (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NULL,
  username   VARCHAR(50) NOT NULL DEFAULT '',
  password   VARCHAR(50) NOT NULL DEFAULT '',
  name       VARCHAR(50) NULL,
  empid      BIGINT NULL,
  roleid     BIGINT NULL,
  sort       INT NULL,
  enable     TINYINT NOT NULL DEFAULT 1,
  createdon  DATETIME NULL,
  modifiedon DATETIME NULL,
  deletedon  DATETIME NULL,
  PRIMARY KEY (id),
  KEY idx_user_username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS role (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NULL,
  name      VARCHAR(50) NOT NULL,
  enable    TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Mixer wagons; a terminal logs in by its registered imei.
CREATE TABLE IF NOT EXISTS tmr (
  id          BIGINT NOT NULL AUTO_INCREMENT,
  pastureid   BIGINT NOT NULL,
  tname       VARCHAR(50) NOT NULL,
  eqcode      VARCHAR(50) NULL,
  imei        VARCHAR(50) NULL,
  tcolor      VARCHAR(20) NULL,
  maxstirfeed DECIMAL(10,2) NOT NULL DEFAULT 0,
  tclassid    BIGINT NULL,
  enable      TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  KEY idx_tmr_imei (imei),
  KEY idx_tmr_pasture (pastureid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS driver (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NOT NULL,
  drivercode VARCHAR(50) NOT NULL,
  drivername VARCHAR(50) NULL,
  enable     TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  KEY idx_driver_code (pastureid, drivercode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per terminal login of a driver.
CREATE TABLE IF NOT EXISTS emprecord (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NULL,
  imei       VARCHAR(50) NULL,
  empid      BIGINT NULL,
  empcode    VARCHAR(50) NULL,
  empname    VARCHAR(50) NULL,
  `TYPE`     INT NULL,
  recordtime DATETIME NULL,
  PRIMARY KEY (id),
  KEY idx_emprecord_time (pastureid, recordtime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Pens, feeds and formulas of a pasture.
CREATE TABLE IF NOT EXISTS bar (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NOT NULL,
  bcode     VARCHAR(50) NULL,
  bname     VARCHAR(50) NOT NULL,
  backup1   VARCHAR(100) NULL,
  backup2   VARCHAR(100) NULL,
  enable    TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  KEY idx_bar_pasture (pastureid, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS feed (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NOT NULL,
  feedcode   VARCHAR(50) NULL,
  fname      VARCHAR(50) NOT NULL,
  fclass     VARCHAR(50) NULL,
  fclassid   BIGINT NULL,
  uprice     DECIMAL(10,2) NULL,
  dry        DECIMAL(10,3) NULL,
  allowratio DECIMAL(10,2) NULL,
  backup1    VARCHAR(100) NULL,
  backup2    VARCHAR(100) NULL,
  enable     TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  KEY idx_feed_pasture (pastureid, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS feedtemplet (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NOT NULL,
  tcode     VARCHAR(50) NULL,
  tname     VARCHAR(50) NOT NULL,
  ccid      BIGINT NULL,
  ccname    VARCHAR(50) NULL,
  tcolor    VARCHAR(20) NULL,
  fttypeid  INT NULL,
  fttype    VARCHAR(50) NULL,
  backup1   VARCHAR(100) NULL,
  backup2   VARCHAR(100) NULL,
  enable    TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  KEY idx_feedtemplet_pasture (pastureid, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The schema script a further farm's database is created from: statements
-- separated by ";" (none of them may contain one itself).
CREATE TABLE IF NOT EXISTS sql_new (
  id    INT NOT NULL AUTO_INCREMENT,
  `sql` LONGTEXT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Equipment upkeep: monthly plans per piece of equipment and their dated entries.
CREATE TABLE IF NOT EXISTS seviceplan (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NULL,
  eqId       BIGINT NOT NULL,
  month      VARCHAR(7) NOT NULL,
  upkeepName VARCHAR(100) NULL,
  PRIMARY KEY (id),
  KEY idx_seviceplan_eq (eqId, month)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS bigupkeep (
  id             BIGINT NOT NULL AUTO_INCREMENT,
  seviceplanId   BIGINT NOT NULL,
  plantime       VARCHAR(20) NOT NULL,
  flowCompeleted VARCHAR(10) NULL,
  pushbackId     VARCHAR(50) NULL,
  PRIMARY KEY (id),
  KEY idx_bigupkeep_plan (seviceplanId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
