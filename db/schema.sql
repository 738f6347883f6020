-- Tables the server itself relies on. Loaded into an empty database; no
-- CREATE DATABASE or USE here, the loader chooses the database.

-- The version of this layout. A database made from this file is at the newest
-- one; an older database is brought to it by the numbered steps in
-- db/migrations/ (`tmrd migrate` applies those above its highest version and
-- adds a row for each).
CREATE TABLE IF NOT EXISTS schema_version (
  version    INT NOT NULL,
  name       VARCHAR(100) NOT NULL,
  applied_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (version)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT IGNORE INTO schema_version (version, name) VALUES (1, '0001_downloadedplan_tmrtname'), (2, '0002_logins'),
  (3, '0003_chart_indexes'), (4, '0004_leases'),
  (5, '0005_instances'), (6, '0006_emprecord_terminal'), (7, '0007_feed_stock');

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

-- Users of the browser front end; password holds an Argon2id string
-- ($argon2id$..., about 100 characters) or, in rows not yet upgraded by a
-- login, the lower-case hexadecimal MD5 digest of the password.
CREATE TABLE IF NOT EXISTS `user` (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NULL,
  username   VARCHAR(50) NOT NULL DEFAULT '',
  password   VARCHAR(255) NOT NULL DEFAULT '',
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

-- Tokens ended by a logout before their expiry: the SHA-256 of the token (hex)
-- and its "exp" (Unix seconds). The token check refuses them; rows past their
-- expiry are removed at the next logout.
CREATE TABLE IF NOT EXISTS revokedtoken (
  tokenhash CHAR(64) NOT NULL,
  username  VARCHAR(50) NOT NULL DEFAULT '',
  expiresat BIGINT NOT NULL,
  PRIMARY KEY (tokenhash),
  KEY idx_revokedtoken_expiresat (expiresat)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Failed logins per subject ("user:<name>", "addr:<client address>"): the
-- failures of the current window, how often the subject was blocked, and
-- until when (Unix seconds). Rows without a failure for an hour go.
CREATE TABLE IF NOT EXISTS loginthrottle (
  subject      VARCHAR(150) NOT NULL,
  failures     INT NOT NULL DEFAULT 0,
  windowstart  BIGINT NOT NULL DEFAULT 0,
  strikes      INT NOT NULL DEFAULT 0,
  blockeduntil BIGINT NOT NULL DEFAULT 0,
  lastfailure  BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (subject),
  KEY idx_loginthrottle_lastfailure (lastfailure)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Leases: named locks that hold across every server and every database node
-- (a push run, one pasture's plan generation). The holder renews its row
-- while it works and deletes it when done; a row past its expiry belongs to
-- a holder that died and is taken over by the next one.
CREATE TABLE IF NOT EXISTS lease (
  name   VARCHAR(191) NOT NULL,
  holder VARCHAR(191) NOT NULL,
  expiry DATETIME(6) NOT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The instances serving this database, each checked in at its start and at
-- each /ready: an instance looks for the upload marker of every one seen
-- lately, to tell that all of them share one upload folder.
CREATE TABLE IF NOT EXISTS instance (
  id      VARCHAR(191) NOT NULL,
  host    VARCHAR(191) NOT NULL,
  started DATETIME NOT NULL,
  seen    DATETIME NOT NULL,
  PRIMARY KEY (id),
  KEY idx_instance_seen (seen)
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
  KEY idx_emprecord_time (pastureid, recordtime),
  KEY idx_emprecord_terminal (imei, recordtime)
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
  -- A pen is known by its name within its pasture (the partner pull merges by it).
  UNIQUE KEY uk_bar_name (pastureid, bname),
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
  UNIQUE KEY uk_feed_name (pastureid, fname),
  KEY idx_feed_pasture (pastureid, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Feed stock movements: a delivery adds its weight to the feed's stock; a
-- count states the stock at the end of its day (that day's deliveries and
-- use inside it) and replaces the running figure from then on. Weights in kg.
CREATE TABLE IF NOT EXISTS feedstock (
  id        BIGINT NOT NULL,
  pastureid BIGINT NOT NULL,
  feedid    BIGINT NOT NULL,
  kind      VARCHAR(10) NOT NULL,
  `date`    DATE NOT NULL,
  weight    DECIMAL(12,2) NOT NULL,
  note      VARCHAR(255) NOT NULL DEFAULT '',
  createdby VARCHAR(100) NOT NULL DEFAULT '',
  createdat DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  KEY idx_feedstock_feed_day (pastureid, feedid, `date`),
  CONSTRAINT ck_feedstock_kind CHECK (kind IN ('delivery', 'count'))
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
  UNIQUE KEY uk_feedtemplet_name (pastureid, tname),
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

-- Loading plans. A load (lpplan) is one batch of one formula in one mixer in
-- one shift; its plan lines (lpplandtl1) say how much of it is dropped at
-- which pen, for the main or the supplementary part of a pen detail
-- (fpdetail: a pen's demand in one shift). The *date tables are the plans of
-- single days, edited independently of the standing plan; a day row reuses
-- the standing id on every date, so the date is part of its key.
-- Weights carry two decimals, the precision of the scales.
CREATE TABLE IF NOT EXISTS lpplan (
  id          BIGINT NOT NULL,
  pastureid   BIGINT NOT NULL,
  tmrid       BIGINT NOT NULL DEFAULT 0,
  tmrname     VARCHAR(50) NOT NULL DEFAULT '',
  sort        INT NOT NULL DEFAULT 0,
  sel         INT NOT NULL DEFAULT 0,
  times       INT NOT NULL DEFAULT 0,
  ftid        BIGINT NOT NULL DEFAULT 0,
  ftname      VARCHAR(50) NOT NULL DEFAULT '',
  maxweight   DECIMAL(10,2) NOT NULL DEFAULT 0,
  sumweight   DECIMAL(10,2) NOT NULL DEFAULT 0,
  sumcowcount INT NOT NULL DEFAULT 0,
  display     VARCHAR(100) NOT NULL DEFAULT '',
  issplit     INT NOT NULL DEFAULT 0,
  begintime   VARCHAR(20) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY idx_lpplan_shift (pastureid, times, sort)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS lpplandate (
  id          BIGINT NOT NULL,
  pastureid   BIGINT NOT NULL,
  tmrid       BIGINT NOT NULL DEFAULT 0,
  tmrname     VARCHAR(50) NOT NULL DEFAULT '',
  sort        INT NOT NULL DEFAULT 0,
  sel         INT NOT NULL DEFAULT 0,
  times       INT NOT NULL DEFAULT 0,
  ftid        BIGINT NOT NULL DEFAULT 0,
  ftname      VARCHAR(50) NOT NULL DEFAULT '',
  maxweight   DECIMAL(10,2) NOT NULL DEFAULT 0,
  sumcowcount INT NOT NULL DEFAULT 0,
  display     VARCHAR(100) NOT NULL DEFAULT '',
  issplit     INT NOT NULL DEFAULT 0,
  begintime   VARCHAR(20) NOT NULL DEFAULT '',
  `date`      DATE NOT NULL,
  PRIMARY KEY (id, `date`),
  KEY idx_lpplandate_shift (pastureid, `date`, times, sort)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One line per load, pen detail and part: generation adds to an existing line
-- through this unique key (insert ... on duplicate key update).
CREATE TABLE IF NOT EXISTS lpplandtl1 (
  id          BIGINT NOT NULL AUTO_INCREMENT,
  pastureid   BIGINT NOT NULL,
  lppid       BIGINT NOT NULL,
  barid       BIGINT NOT NULL DEFAULT 0,
  barname     VARCHAR(50) NULL,
  fpdid       BIGINT NOT NULL,
  fttype      INT NOT NULL DEFAULT 1,
  lweight     DECIMAL(10,2) NOT NULL DEFAULT 0,
  sort        INT NOT NULL DEFAULT 0,
  tmrid       BIGINT NOT NULL DEFAULT 0,
  tmrname     VARCHAR(50) NULL,
  cowcount    INT NOT NULL DEFAULT 0,
  ccountradio DECIMAL(10,4) NOT NULL DEFAULT 0,
  background  VARCHAR(20) NULL,
  lweighthis  DECIMAL(10,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY uk_lpplandtl1_line (lppid, fpdid, fttype),
  KEY idx_lpplandtl1_pasture (pastureid, sort)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS lpplandtl1date (
  id          BIGINT NOT NULL AUTO_INCREMENT,
  pastureid   BIGINT NOT NULL,
  lppid       BIGINT NOT NULL,
  barid       BIGINT NOT NULL DEFAULT 0,
  barname     VARCHAR(50) NULL,
  fpdid       BIGINT NOT NULL,
  fttype      INT NOT NULL DEFAULT 1,
  lweight     DECIMAL(10,2) NOT NULL DEFAULT 0,
  sort        INT NOT NULL DEFAULT 0,
  tmrid       BIGINT NOT NULL DEFAULT 0,
  tmrname     VARCHAR(50) NULL,
  ccountradio DECIMAL(10,4) NOT NULL DEFAULT 0,
  background  VARCHAR(20) NULL,
  `date`      DATE NOT NULL,
  PRIMARY KEY (id),
  KEY idx_lpplandtl1date_load (lppid, `date`),
  KEY idx_lpplandtl1date_day (pastureid, `date`, sort)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A pen's demand in one shift: weight in total, the fraction ptsrate of it as
-- the supplementary formula, and how much of each part plan lines already hold.
CREATE TABLE IF NOT EXISTS fpdetail (
  id          BIGINT NOT NULL,
  pastureid   BIGINT NOT NULL,
  barid       BIGINT NOT NULL,
  times       INT NOT NULL,
  ptid        BIGINT NOT NULL DEFAULT 0,
  ptsid       BIGINT NOT NULL DEFAULT 0,
  weight      DECIMAL(10,2) NOT NULL DEFAULT 0,
  ptsrate     DECIMAL(6,4) NOT NULL DEFAULT 0,
  ptuse       DECIMAL(10,2) NOT NULL DEFAULT 0,
  ptsuse      DECIMAL(10,2) NOT NULL DEFAULT 0,
  cowcount    INT NOT NULL DEFAULT 0,
  ccountradio DECIMAL(10,4) NOT NULL DEFAULT 0,
  tratio      DECIMAL(10,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_fpdetail_shift (pastureid, times),
  KEY idx_fpdetail_bar (pastureid, barid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS fpdetaildate (
  id          BIGINT NOT NULL,
  pastureid   BIGINT NOT NULL,
  barid       BIGINT NOT NULL,
  times       INT NOT NULL,
  ptid        BIGINT NOT NULL DEFAULT 0,
  ptsid       BIGINT NOT NULL DEFAULT 0,
  weight      DECIMAL(10,2) NOT NULL DEFAULT 0,
  ptsrate     DECIMAL(6,4) NOT NULL DEFAULT 0,
  ptuse       DECIMAL(10,2) NOT NULL DEFAULT 0,
  ptsuse      DECIMAL(10,2) NOT NULL DEFAULT 0,
  cowcount    INT NOT NULL DEFAULT 0,
  ccountradio DECIMAL(10,4) NOT NULL DEFAULT 0,
  tratio      DECIMAL(10,4) NOT NULL DEFAULT 0,
  `date`      DATE NOT NULL,
  PRIMARY KEY (id, `date`),
  KEY idx_fpdetaildate_shift (pastureid, `date`, times),
  KEY idx_fpdetaildate_bar (pastureid, `date`, barid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Which formulas a pen is fed: ftid the main one, ptsfid the supplementary one.
-- ratio is the percentage of the pen's cows counted for its demand
-- (ccountratio = ratio x ccount / 100); ftweight the formula's weight for
-- them, feedweight that plus supplyweight (the supplement).
CREATE TABLE IF NOT EXISTS feedp (
  id           BIGINT NOT NULL AUTO_INCREMENT,
  pastureid    BIGINT NOT NULL,
  barid        BIGINT NOT NULL,
  barname      VARCHAR(50) NULL,
  ftid         BIGINT NOT NULL DEFAULT 0,
  ptsfid       BIGINT NOT NULL DEFAULT 0,
  ccount       INT NOT NULL DEFAULT 0,
  ratio        DECIMAL(10,2) NOT NULL DEFAULT 0,
  ccountratio  DECIMAL(10,2) NOT NULL DEFAULT 0,
  ftweight     DECIMAL(12,2) NOT NULL DEFAULT 0,
  supplyweight DECIMAL(12,2) NOT NULL DEFAULT 0,
  feedweight   DECIMAL(12,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY uk_feedp_bar (pastureid, barid),
  KEY idx_feedp_ft (pastureid, ftid),
  KEY idx_feedp_pts (pastureid, ptsfid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS feedpdate (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NOT NULL,
  barid     BIGINT NOT NULL,
  barname   VARCHAR(50) NULL,
  ftid      BIGINT NOT NULL DEFAULT 0,
  ftname    VARCHAR(50) NULL,
  ptsfid    BIGINT NOT NULL DEFAULT 0,
  ccount    INT NOT NULL DEFAULT 0,
  `date`    DATE NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_feedpdate_bar (pastureid, `date`, barid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Options per pasture: "times" (shifts per day), "isEnableSupplyFeed" (1 lists
-- supplementary formulas in the drop-plan view), and others the front end keeps.
CREATE TABLE IF NOT EXISTS sysopt (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NOT NULL,
  inforname  VARCHAR(50) NOT NULL,
  inforvalue VARCHAR(255) NULL,
  remark     VARCHAR(255) NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_sysopt_name (pastureid, inforname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Loads as they were sent to the mixer terminals, one row per load and date.
CREATE TABLE IF NOT EXISTS downloadedplan (
  id          BIGINT NOT NULL AUTO_INCREMENT,
  pastureid   BIGINT NOT NULL,
  pid         BIGINT NOT NULL,
  mydate      DATE NOT NULL,
  projname    VARCHAR(100) NULL,
  lweight     DECIMAL(10,2) NULL,
  sort        INT NULL,
  times       INT NULL,
  templetname VARCHAR(50) NULL,
  tempid      BIGINT NULL,
  tversion    INT NULL,
  lpplantype  INT NULL,
  intime      DATETIME NULL,
  iweight     DECIMAL(10,2) NULL,
  tmrtname    VARCHAR(50) NULL,
  isuse       INT NOT NULL DEFAULT 0,
  isuse2      INT NOT NULL DEFAULT 0,
  iscompleted INT NOT NULL DEFAULT 0,
  havebutton  INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_downloadedplan_load (pid, mydate),
  KEY idx_downloadedplan_day (pastureid, mydate),
  KEY idx_downloadedplan_chart (pastureid, mydate, lpplantype, templetname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Milk records per pen and day: the cows in the pen and their class.
CREATE TABLE IF NOT EXISTS barmilk (
  id          BIGINT NOT NULL AUTO_INCREMENT,
  pastureid   BIGINT NOT NULL,
  barid       BIGINT NOT NULL,
  barname     VARCHAR(50) NULL,
  productdate DATE NOT NULL,
  product     DECIMAL(10,2) NULL,
  cowsum      INT NOT NULL DEFAULT 0,
  cowclass    VARCHAR(50) NULL,
  bigcowclass VARCHAR(50) NULL,
  PRIMARY KEY (id),
  KEY idx_barmilk_bar (pastureid, barid, productdate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Requirement formulas per main cow class: an expression over the group's
-- figures (体重, 产量, 乳脂率, …) per nutrient, or a text (type 0) shown under note.
CREATE TABLE IF NOT EXISTS tb_formula_d (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  cowclass  VARCHAR(50) NOT NULL,
  nutrition VARCHAR(100) NOT NULL,
  formula   VARCHAR(1000) NOT NULL,
  `type`    INT NOT NULL DEFAULT 1,
  note      VARCHAR(100) NULL,
  PRIMARY KEY (id),
  KEY idx_tb_formula_d_class (cowclass, nutrition)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- What the mixers did with a load: its ingredient lines as planned and as
-- weighed, the lines as executed (automatic or by hand), and its drops into
-- the pens. The charts read them by pasture, load and day.
CREATE TABLE IF NOT EXISTS downloadplandtl1 (
  id                BIGINT NOT NULL AUTO_INCREMENT,
  pastureid         BIGINT NOT NULL,
  pid               BIGINT NOT NULL,
  fid               BIGINT NULL,
  fname             VARCHAR(50) NULL,
  sort              INT NULL,
  type              INT NOT NULL DEFAULT 0,
  lweight           DECIMAL(10,2) NULL,
  actualweightminus DECIMAL(10,2) NULL,
  feedallowratio    DECIMAL(10,2) NULL,
  intime            DATETIME NULL,
  `date`            DATE NULL,
  PRIMARY KEY (id),
  KEY idx_downloadplandtl1_load (pid, pastureid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS downloadplandtl1_exec (
  id                BIGINT NOT NULL AUTO_INCREMENT,
  pastureid         BIGINT NOT NULL,
  pid               BIGINT NOT NULL,
  fid               BIGINT NULL,
  fname             VARCHAR(50) NULL,
  sort              INT NULL,
  type              INT NOT NULL DEFAULT 0,
  lweight           DECIMAL(10,2) NULL,
  actualweightminus DECIMAL(10,2) NULL,
  feedallowratio    DECIMAL(10,2) NULL,
  buttontype        INT NULL,
  intime            DATETIME NULL,
  `date`            DATE NULL,
  PRIMARY KEY (id),
  KEY idx_downloadplandtl1_exec_load (pid, pastureid),
  KEY idx_downloadplandtl1_exec_chart (pid, pastureid, type, lweight, actualweightminus, feedallowratio)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS downloadplandtl2 (
  id                BIGINT NOT NULL AUTO_INCREMENT,
  pastureid         BIGINT NOT NULL,
  pid               BIGINT NOT NULL,
  fbarid            BIGINT NOT NULL,
  fname             VARCHAR(50) NULL,
  cowclassid        BIGINT NULL,
  sort              INT NULL,
  type              INT NOT NULL DEFAULT 0,
  lweight           DECIMAL(10,2) NULL,
  actualweightminus DECIMAL(10,2) NULL,
  intime            DATETIME NULL,
  `date`            DATE NULL,
  PRIMARY KEY (id),
  KEY idx_downloadplandtl2_load (pid, pastureid),
  KEY idx_downloadplandtl2_bar (pastureid, fbarid, `date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Dry-matter measurements and left-over feed per pen and day.
CREATE TABLE IF NOT EXISTS ftdry (
  id          BIGINT NOT NULL AUTO_INCREMENT,
  pastureid   BIGINT NOT NULL,
  barid       BIGINT NOT NULL,
  operatetime DATE NOT NULL,
  actweight   DECIMAL(10,3) NULL,
  PRIMARY KEY (id),
  KEY idx_ftdry_bar (pastureid, barid, operatetime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS barfeedremain (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NOT NULL,
  barid      BIGINT NOT NULL,
  remaindate DATE NOT NULL,
  remain     DECIMAL(10,2) NULL,
  PRIMARY KEY (id),
  KEY idx_barfeedremain_bar (pastureid, barid, remaindate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A formula's composition as it stood on a day, per version; a line with a
-- premix formula (preftid) is priced by that formula.
CREATE TABLE IF NOT EXISTS ftdetaildate (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NOT NULL,
  `date`    DATE NOT NULL,
  ftid      BIGINT NOT NULL,
  fid       BIGINT NOT NULL,
  fname     VARCHAR(50) NULL,
  fweight   DECIMAL(10,3) NULL,
  version   INT NOT NULL DEFAULT 0,
  preftid   BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_ftdetaildate_formula (pastureid, ftid, `date`, version)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Charts and dashboards users design in the front end: a chart's design
-- (its data source, columns, calculations and filters) and a dashboard's
-- layout, both as JSON texts.
CREATE TABLE IF NOT EXISTS chart (
  id         BIGINT NOT NULL,
  pastureid  BIGINT NOT NULL,
  cname      VARCHAR(100) NULL,
  statue     INT NOT NULL DEFAULT 0,
  emp        VARCHAR(50) NULL,
  opratetime DATETIME NULL,
  content    TEXT NULL,
  sourceid   VARCHAR(50) NULL,
  PRIMARY KEY (id),
  KEY idx_chart_pasture (pastureid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS dashboard (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NOT NULL,
  dname     VARCHAR(100) NULL,
  chartids  VARCHAR(1000) NULL,
  content   TEXT NULL,
  PRIMARY KEY (id),
  KEY idx_dashboard_pasture (pastureid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Documents and pictures uploaded by the clients: the name as uploaded, the
-- stored name (the content's MD5 digest and the extension) and the
-- sub-directory below the configured directory. Rows are written by the
-- upload's record statements.
CREATE TABLE IF NOT EXISTS eq_doc (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NULL,
  dictid     VARCHAR(50) NULL,
  docname    VARCHAR(255) NULL,
  newdocname VARCHAR(100) NOT NULL,
  docpath    VARCHAR(255) NULL,
  filesize   BIGINT NULL,
  username   VARCHAR(50) NULL,
  createdon  DATETIME NULL,
  PRIMARY KEY (id),
  KEY idx_eq_doc_file (newdocname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS eq_pic (
  id         BIGINT NOT NULL AUTO_INCREMENT,
  pastureid  BIGINT NULL,
  picname    VARCHAR(255) NULL,
  newpicname VARCHAR(100) NOT NULL,
  picpath    VARCHAR(255) NULL,
  pfid       VARCHAR(50) NULL,
  optid      VARCHAR(50) NULL,
  catchtime  VARCHAR(50) NULL,
  picclass   VARCHAR(50) NULL,
  projuctid  VARCHAR(50) NULL,
  username   VARCHAR(50) NULL,
  createdon  DATETIME NULL,
  PRIMARY KEY (id),
  KEY idx_eq_pic_file (newpicname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Master data pulled from the partner platform (/authdata/getDorm): feed and
-- cow categories, and the formulas' feed lines. Rows are merged by name within
-- a pasture; backup1 keeps the platform's id, backup2 its modification stamp.
CREATE TABLE IF NOT EXISTS feedclass (
  id               BIGINT NOT NULL,
  pastureid        BIGINT NOT NULL,
  fcname           VARCHAR(50) NOT NULL,
  fccode           VARCHAR(50) NULL,
  backup1          VARCHAR(100) NULL,
  bigfeedclassid   BIGINT NULL,
  bigfeedclassname VARCHAR(50) NULL,
  sort             INT NOT NULL DEFAULT 0,
  `enable`         TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  UNIQUE KEY uk_feedclass_name (pastureid, fcname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS cowclass (
  id        BIGINT NOT NULL,
  pastureid BIGINT NOT NULL,
  classcode VARCHAR(50) NULL,
  classname VARCHAR(50) NOT NULL,
  backup1   VARCHAR(100) NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_cowclass_name (pastureid, classname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A formula's feed lines; islockcount 1 marks a line weighed per head rather
-- than per counted cow (see sysopt isLockCount).
CREATE TABLE IF NOT EXISTS ftdetail (
  id             BIGINT NOT NULL,
  pastureid      BIGINT NOT NULL,
  ftid           BIGINT NULL,
  fid            BIGINT NULL,
  fname          VARCHAR(50) NULL,
  fweight        DECIMAL(10,2) NOT NULL DEFAULT 0,
  sort           INT NULL,
  autosecond     INT NULL,
  autosecondname VARCHAR(50) NULL,
  feedgroup      VARCHAR(50) NULL,
  islockcount    TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_ftdetail_ft (ftid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A feed's price and dry matter as of its last pull.
CREATE TABLE IF NOT EXISTS feednur (
  id        BIGINT NOT NULL,
  pastureid BIGINT NOT NULL,
  fid       BIGINT NULL,
  fname     VARCHAR(50) NULL,
  price     DECIMAL(10,2) NOT NULL DEFAULT 0,
  dry       DECIMAL(10,3) NOT NULL DEFAULT 0,
  fndate    DATETIME NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_feednur_feed (pastureid, fid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The pull calls these after a pen's head count (plan lines follow the pen's
-- demand) and after a formula's lines changed (pen demand follows the
-- formula). Their bodies belong to the farm's own database, which replaces
-- these stand-ins; here they change nothing.
CREATE PROCEDURE IF NOT EXISTS updateLPPbyFPChange(IN penId BIGINT, IN pastureId BIGINT) DO 0;
CREATE PROCEDURE IF NOT EXISTS updateFPbyFTChange(IN formulaId BIGINT, IN pastureId BIGINT, IN formulaTypeId INT) DO 0;

-- Beacon positioning. cps_m holds the surveyed points, cps_d each point's
-- fingerprint (the RSSI of every beacon heard there), cps_point a tag's latest
-- readings. The unique keys make a point surveyed again, a beacon of a point
-- and a beacon of a tag update their row. RSSI is a signed column although the
-- receiver sends 0 to 255: the estimate subtracts one from another.
CREATE TABLE IF NOT EXISTS cps_m (
  id    INT NOT NULL AUTO_INCREMENT,
  barid INT NOT NULL DEFAULT 1,
  x     INT NOT NULL,
  y     INT NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_cps_m_point (x, y)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS cps_d (
  pid      INT NOT NULL,
  beaconid INT NOT NULL,
  rssi     INT NOT NULL,
  UNIQUE KEY uk_cps_d_beacon (pid, beaconid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS cps_point (
  tagid    INT NOT NULL,
  beaconid INT NOT NULL,
  rssi     INT NOT NULL,
  UNIQUE KEY uk_cps_point_beacon (tagid, beaconid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
