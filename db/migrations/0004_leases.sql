-- Leases, the named locks that hold on every node of a cluster (see db/schema.sql).
CREATE TABLE IF NOT EXISTS lease (
  name   VARCHAR(191) NOT NULL,
  holder VARCHAR(191) NOT NULL,
  expiry DATETIME(6) NOT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
