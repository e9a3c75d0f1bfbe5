import './kit.css';

export { Button, Spinner, type ButtonProps, type ButtonVariant, type SpinnerProps } from './Button';
export {
  Input,
  PasswordInput,
  Select,
  Switch,
  Textarea,
  type ControlSize,
  type InputProps,
  type PasswordInputProps,
  type SelectProps,
  type SwitchProps,
  type TextareaProps,
} from './controls';
export { Dialog, Modal, type DialogProps, type ModalProps } from './Dialog';
export {
  Badge,
  Chip,
  Copyable,
  EmptyState,
  StatusDot,
  Toolbar,
  type BadgeProps,
  type ChipProps,
  type CopyableProps,
  type EmptyStateProps,
  type StatusDotProps,
  type Tone,
  type ToolbarProps,
} from './display';
export {
  Field,
  FieldCaption,
  FieldContext,
  Fieldset,
  InfoPopover,
  useFieldControl,
  type FieldContextValue,
  type FieldProps,
  type FieldsetProps,
  type InfoPopoverProps,
} from './Field';
export { formEnterHandler, handleEnterToSubmit, useEnterToSubmit, useNow } from './hooks';
export { LanguagePicker, type LanguagePickerProps } from './LanguagePicker';
export { modalStack, ModalStack, focusableWithin, type ModalEntry } from './modalStack';
export { Panel, PanelHeader, type PanelHeaderProps, type PanelProps } from './Panel';
export { classNames, Icon, iconPaths, type IconName, type IconProps } from '../theme';
