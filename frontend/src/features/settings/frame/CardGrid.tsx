import { Link } from 'react-router';
import { type MessageKey, useT } from '../../../i18n';

export interface NavCard {
  title: MessageKey;
  description: MessageKey;
  to: string;
  picture: string;
}

/** Cards with a picture, a title and a description, each a link to its page. */
export function CardGrid({ cards }: { cards: readonly NavCard[] }) {
  const t = useT();
  return (
    <div className="settings-grid">
      {cards.map((card) => (
        <Link key={card.to} to={card.to} className="card settings-nav-card text-decoration-none">
          <img src={card.picture} alt="" className="settings-nav-picture" />
          <div className="card-body">
            <h2 className="h5 card-title">{t(card.title)}</h2>
            <p className="card-text text-body-secondary small mb-0">{t(card.description)}</p>
          </div>
        </Link>
      ))}
    </div>
  );
}
