-- Passwords are stored as Argon2id strings of about 100 characters: a
-- password column narrower than 255 is widened (its rows keep their
-- digests; an empty password stays empty). A wider column is left alone.
UPDATE `user` SET password = '' WHERE password IS NULL;
SET @widen = (SELECT IF(CHARACTER_MAXIMUM_LENGTH < 255,
                        'ALTER TABLE `user` MODIFY password VARCHAR(255) NOT NULL DEFAULT ''''', 'DO 0')
              FROM information_schema.COLUMNS
              WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'user' AND COLUMN_NAME = 'password');
SET @widen = IFNULL(@widen, 'DO 0');
PREPARE widen FROM @widen;
EXECUTE widen;
DEALLOCATE PREPARE widen;

-- Tokens ended by a logout, and failed logins (see db/schema.sql).
CREATE TABLE IF NOT EXISTS revokedtoken (
  tokenhash CHAR(64) NOT NULL,
  username  VARCHAR(50) NOT NULL DEFAULT '',
  expiresat BIGINT NOT NULL,
  PRIMARY KEY (tokenhash),
  KEY idx_revokedtoken_expiresat (expiresat)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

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
