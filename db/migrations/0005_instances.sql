-- The instances serving this database (see db/schema.sql).
CREATE TABLE IF NOT EXISTS instance (
  id      VARCHAR(191) NOT NULL,
  host    VARCHAR(191) NOT NULL,
  started DATETIME NOT NULL,
  seen    DATETIME NOT NULL,
  PRIMARY KEY (id),
  KEY idx_instance_seen (seen)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
