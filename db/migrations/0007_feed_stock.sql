-- Feed stock movements per pasture and feed (see db/schema.sql).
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
