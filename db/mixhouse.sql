-- The weighing station's schema, which the farm's systems share. The server
-- reads one thing from it: the installation's own pasture is the default of
-- recweight.pastureid (the feeding-record push sends that pasture's plans).
-- Set the default to the farm's pasture id when installing.
CREATE DATABASE IF NOT EXISTS mixhouse CHARACTER SET utf8mb4;
CREATE TABLE IF NOT EXISTS mixhouse.recweight (
  id        BIGINT NOT NULL AUTO_INCREMENT,
  pastureid BIGINT NOT NULL DEFAULT 1,
  weight    DECIMAL(10,2) NULL,
  intime    DATETIME NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
