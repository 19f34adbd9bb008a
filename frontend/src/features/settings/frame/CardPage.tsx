import { Link } from 'react-router';
import { type MessageKey, useT } from '../../../i18n';

export interface NavCard {
  title: MessageKey;
  description: MessageKey;
  to: string;
  picture: string;
}

/** A heading, a lead, and cards with a picture, a title and a description, each a link to its page. */
export function CardPage({ title, lead, cards }: { title: MessageKey; lead: MessageKey; cards: readonly NavCard[] }) {
  const t = useT();
  return (
    <>
      <h1 className="h3 mb-2">{t(title)}</h1>
      <p className="lead fs-6 text-body-secondary mb-4">{t(lead)}</p>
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
    </>
  );
}
